#pragma once
// A certificate authority made at test time, and server certificates issued
// by it (or not) for fake peers. Made with OpenSSL, which only test code
// links.
#include <filesystem>
#include <string>
#include <vector>

namespace tlv::fakes {

enum class CertKind {
  Valid,       // issued by the test CA for the given names, valid now
  Expired,     // issued by the test CA for the given names, expired yesterday
  SelfSigned,  // for the given names, but signed by its own key
  WrongName,   // issued by the test CA for "otro-servidor.invalid" only
};

struct ServerCert {
  std::string cert_pem;  // the leaf certificate
  std::string key_pem;   // its private key
};

// The process-wide test CA; its certificate is written once to a file in a
// temporary folder, ready for TLV_TEST_CA.
const std::filesystem::path& test_ca_file();

// A server certificate of that kind for DNS names (127.0.0.1 is always added
// as an address, except for WrongName).
ServerCert make_server_cert(CertKind kind, const std::vector<std::string>& names);

}  // namespace tlv::fakes
