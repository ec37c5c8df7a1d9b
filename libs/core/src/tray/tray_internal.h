#pragma once
// Between the portable tray and its desktop backend.
#include <optional>
#include <string>
#include <utility>

#include "tray/tray.h"

namespace tlv::tray::detail {

const TrayConfig& kept_config();
// Takes the pending balloon out, leaving the slot empty.
std::optional<std::pair<std::string, std::string>> take_pending_balloon();

}  // namespace tlv::tray::detail

namespace tlv::tray::platform {

// Starts the thread that owns the icon.
void start();
// A balloon is pending: wake the icon's thread (nothing when it has no window yet).
void wake();
void quit();

}  // namespace tlv::tray::platform
