#pragma once
// An Ed25519 key pair made with OpenSSL for one test process; signs the
// canonical JSON of a manifest as the maker's signing side does. OpenSSL is
// a test oracle only: the program never links it.
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "common/json.h"
#include "upd/canonical_json.h"
#include "upd/sha.h"

namespace tlv::test {

struct SigningKey {
  EVP_PKEY* key = nullptr;
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  std::string public_hex() const {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(key, raw, &len);
    return upd::hex_text(std::string_view(reinterpret_cast<char*>(raw), len));
  }
  std::string sign(const Json& manifest) const {
    std::string message;
    upd::canonical_json(manifest, message);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSign(md, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(md);
    return upd::hex_text(std::string_view(reinterpret_cast<char*>(sig), len));
  }
};

// One key for the whole test process.
inline const SigningKey& signing_key() {
  static SigningKey key;
  return key;
}

}  // namespace tlv::test
