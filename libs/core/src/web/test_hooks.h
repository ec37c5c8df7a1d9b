#pragma once
// The test seam of the outgoing clients. Two environment variables let tests
// point the program's real service addresses at fake peers on this machine:
//   TLV_TEST_HOSTS="name=127.0.0.1:port,other.name=127.0.0.1:port"
//   TLV_TEST_CA=/path/to/ca.pem   (trusted only for mapped names)
// A mapping whose target is not 127.0.0.1 is ignored, so the hooks can never
// send traffic elsewhere or widen the trust of a real connection. Addresses,
// host names, request building and certificate checks stay those of the
// real request: only the place the connection goes to changes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::web {

struct HostMapping {
  std::string host;        // the name as written in addresses, lower case
  std::uint16_t port = 0;  // the loopback port it goes to
};

// Parses the TLV_TEST_HOSTS form; entries that are malformed or point
// anywhere but 127.0.0.1 are dropped.
std::vector<HostMapping> parse_test_hosts(std::string_view text);

// The loopback port a host name is mapped to by TLV_TEST_HOSTS, if any.
std::optional<std::uint16_t> test_host_port(std::string_view host);

// The extra CA file of TLV_TEST_CA (empty when unset).
std::string test_ca_file();

}  // namespace tlv::web
