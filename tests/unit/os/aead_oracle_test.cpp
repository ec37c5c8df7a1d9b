// Checks our ChaCha20-Poly1305 against OpenSSL's on random inputs (OpenSSL
// serves only as an oracle here; the product never links it).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "os/aead.h"

namespace {

using namespace tlv::os;

// Returns ciphertext followed by the 16-byte tag, the layout of aead_seal, so both results compare
// as whole strings.
std::string openssl_seal(const AeadKey& key, const AeadNonce& nonce, const std::string& aad,
                         const std::string& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + 16, '\0');
  int len = 0, total = 0;
  EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data());
  // A null output pointer marks these bytes as associated data: authenticated but not encrypted.
  // They must go in before the plaintext.
  EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                    static_cast<int>(aad.size()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  total = len;
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len);
  // The tag can be read only after the final step, and goes right behind the ciphertext.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST(AeadOracle, MatchesOpenSsl) {
  // The fixed seed repeats the same inputs on each run, so a reported round can be reproduced.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    AeadKey key;
    AeadNonce nonce;
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    for (auto& b : nonce) b = static_cast<std::uint8_t>(rng());
    // Lengths run from 0 to 39 and from 0 to 699, covering empty inputs and partial blocks.
    std::string aad(rng() % 40, '\0'), plain(rng() % 700, '\0');
    for (auto& c : aad) c = static_cast<char>(rng());
    for (auto& c : plain) c = static_cast<char>(rng());
    const std::string ours = aead_seal(key, nonce, aad, plain);
    ASSERT_EQ(ours, openssl_seal(key, nonce, aad, plain)) << "round " << round;
    // Opening our own output checks the other direction; by now it is known to equal OpenSSL's.
    ASSERT_EQ(aead_open(key, nonce, aad, ours), plain);
  }
}

}  // namespace
