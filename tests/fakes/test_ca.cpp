/*
 * Builds throwaway P-256 keys and X.509 certificates in memory and hands them out as PEM text. The
 * first call to either public function creates one CA for the process and writes its certificate,
 * but not its key, to a temporary folder; later calls share it. Each server certificate gets a
 * fresh key, then its names and extensions, and is signed last, because the signature covers
 * everything set before it.
 */
#include "test_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>

namespace tlv::fakes {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("EC key");
  return Key(key, EVP_PKEY_free);
}

// Builds the extension from OpenSSL's textual config syntax. The context carries issuer and
// subject because some values are derived from them: "hash" for the subject key identifier needs
// the public key already set on `cert`.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("extension");
  // Position -1 appends. The certificate stores its own copy, so the local extension is still
  // freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

long next_serial() {
  static std::mt19937_64 gen{std::random_device{}()};
  return static_cast<long>(gen() & 0x7fffffff) + 1;
}

// Returns an unsigned certificate without an issuer; the caller sets the issuer, adds extensions
// and signs. `from_s` and `to_s` are offsets in seconds from now, negative for the past.
Cert new_cert(EVP_PKEY* key, const std::string& common_name, long from_s, long to_s) {
  Cert cert(X509_new(), X509_free);
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), next_serial());
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_s);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), to_s);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tolvana pruebas"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // The pointer refers to the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // With no cipher given, the key is written unencrypted and needs no passphrase to load.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

constexpr long kDay = 86'400;

struct Ca {
  Key key{nullptr, EVP_PKEY_free};
  Cert cert{nullptr, X509_free};
  std::filesystem::path file;
  // The folder goes with the test process, so runs leave no trace in /tmp.
  ~Ca() {
    std::error_code ec;
    // An empty path means setup never got as far as naming the file, so there is no folder to
    // remove. The error code keeps a failed removal from throwing out of the destructor.
    if (!file.empty()) std::filesystem::remove_all(file.parent_path(), ec);
  }
};

Ca& ca() {
  static Ca instance;
  static std::once_flag once;
  // If setup throws, the flag stays unset and the next call runs it again.
  std::call_once(once, [] {
    instance.key = new_key();
    instance.cert = new_cert(instance.key.get(), "Tolvana Test CA", -kDay, 3650 * kDay);
    // Issuer equals subject, which makes this a self-signed root.
    X509_set_issuer_name(instance.cert.get(), X509_get_subject_name(instance.cert.get()));
    add_ext(instance.cert.get(), instance.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(instance.cert.get(), instance.cert.get(), NID_key_usage,
            "critical,keyCertSign,cRLSign");
    add_ext(instance.cert.get(), instance.cert.get(), NID_subject_key_identifier, "hash");
    X509_sign(instance.cert.get(), instance.key.get(), EVP_sha256());
    std::mt19937_64 gen{std::random_device{}()};
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tlv-test-ca-" + std::to_string(gen() % 1'000'000'000));
    std::filesystem::create_directories(dir);
    instance.file = dir / "ca.pem";
    std::ofstream(instance.file, std::ios::binary) << pem_of(instance.cert.get());
  });
  return instance;
}

}  // namespace

const std::filesystem::path& test_ca_file() { return ca().file; }

ServerCert make_server_cert(CertKind kind, const std::vector<std::string>& names) {
  Ca& authority = ca();
  Key key = new_key();
  std::vector<std::string> dns = names;
  if (kind == CertKind::WrongName) dns = {"otro-servidor.invalid"};
  if (dns.empty()) dns = {"localhost"};
  const bool expired = kind == CertKind::Expired;
  Cert cert =
      new_cert(key.get(), dns.front(), expired ? -30 * kDay : -kDay, expired ? -kDay : 365 * kDay);
  const bool self = kind == CertKind::SelfSigned;
  X509* issuer = self ? cert.get() : authority.cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  std::string san;
  for (const std::string& name : dns) san += (san.empty() ? "DNS:" : ",DNS:") + name;
  if (kind != CertKind::WrongName) san += ",IP:127.0.0.1";
  add_ext(cert.get(), issuer, NID_subject_alt_name, san);
  add_ext(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  // The signing key must match the issuer name chosen above: its own for SelfSigned, otherwise the
  // CA's.
  X509_sign(cert.get(), self ? key.get() : authority.key.get(), EVP_sha256());
  return {pem_of(cert.get()), pem_of(key.get())};
}

}  // namespace tlv::fakes
