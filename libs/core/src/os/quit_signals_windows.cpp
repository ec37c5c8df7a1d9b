#include "os/quit_signals.h"

namespace tlv::core {

void quit_signals_watch(std::function<void()>) {}

}  // namespace tlv::core
