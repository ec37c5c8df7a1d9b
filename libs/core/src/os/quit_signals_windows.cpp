/*
 * Drops the routine it is given; nothing here ever calls it.
 */
#include "os/quit_signals.h"

namespace tlv::os {

void quit_signals_watch(std::function<void()>) {}

}  // namespace tlv::os
