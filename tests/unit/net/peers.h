#pragma once
// Helpers of the tests that reach fake peers through the test seam.
#include <string>

#include "fake_server.h"

namespace peers {

using Seam = tlv::fakes::TestHooks;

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
