#pragma once
// Per-thread record of the download client's last failure, read by
// net_error_text. Being per thread, concurrent requests never see each
// other's failures.
#include <cstdint>

namespace tlv::web {

struct NetState {
  std::uint32_t last_error = 0;
  std::uint32_t tls_flags = 0;
};

NetState& net_state();

}  // namespace tlv::web
