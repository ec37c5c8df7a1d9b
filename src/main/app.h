#pragma once
// The resident program: start-up, the single-instance hand-over and the one
// exit routine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::app {

// The flags of a resident start, matched exactly anywhere in the words.
struct StartFlags {
  bool startup = false;    // "--startup"
  bool no_window = false;  // "--no-window"
  bool no_tray = false;    // "--no-tray"
};
StartFlags start_flags(const std::vector<std::string>& words);

// Runs the resident program; returns only in a second copy or when no port
// could be bound (exit code 0).
int resident_main(const StartFlags& flags);

// Absent when `version` is absent or equals this program's version.
std::optional<std::string> version_if_other(const std::optional<std::string>& version);

// The single-instance step: true when start-up may go on.
bool single_instance_check(bool startup_flag);

// The exit routine and its two callers. None of them returns.
[[noreturn]] void quit_app(bool close_window);
[[noreturn]] void quit_keep_window();
[[noreturn]] void quit_close_window();

}  // namespace tlv::app
