#pragma once
// Fake peers reached through the test seam: real host names mapped to
// 127.0.0.1 and the test CA trusted for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_server.h"

namespace peers {

// Points each name at its server and trusts the test CA; undone on scope end.
struct Seam {
  Seam(std::vector<std::pair<std::string, const tlv::fakes::FakeServer*>> mappings,
       bool trust_ca = true) {
    std::string hosts;
    for (const auto& [name, server] : mappings) {
      if (!hosts.empty()) hosts += ",";
      hosts += server->hosts_entry(name);
    }
    tlv::fakes::set_env("TLV_TEST_HOSTS", hosts);
    if (trust_ca) {
      tlv::fakes::set_env("TLV_TEST_CA", tlv::fakes::test_ca_file().string());
    } else {
      tlv::fakes::unset_env("TLV_TEST_CA");
    }
  }
  ~Seam() {
    tlv::fakes::unset_env("TLV_TEST_HOSTS");
    tlv::fakes::unset_env("TLV_TEST_CA");
  }
};

inline tlv::fakes::ServerOptions tls_for(std::string name,
                                         tlv::fakes::Tls tls = tlv::fakes::Tls::Valid) {
  return {.tls = tls, .names = {std::move(name)}};
}

inline std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

}  // namespace peers
