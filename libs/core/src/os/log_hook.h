#pragma once
// The platform layer's few messages (a thread that failed, a connection the
// server survived) go to the program's log, which sits above this layer: the
// program hands its writer over at start. Until then they are dropped.
#include <functional>
#include <string_view>

namespace tlv::os {

// Where log_hooked sends its lines from now on (empty: nowhere).
void set_log_hook(std::function<void(std::string_view)> hook);
// One line to the installed log; nothing when none is installed.
void log_hooked(std::string_view message);

}  // namespace tlv::os
