#pragma once
// The command line: split into words, then the one-shot modes (apply an
// update, uninstall, print the version), each matched exactly anywhere.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::app {

// Splits a Windows command line by the C runtime's rules and answers the
// words after the program's own path.
std::vector<std::string> split_command_line(std::string_view line);

// The words after the program path: from the process's command line where
// the system keeps one (Windows), else from argv.
std::vector<std::string> command_line_words(int argc, char** argv);

// What the apply step of an update gets from the command line.
struct ApplyUpdateArgs {
  std::filesystem::path new_dir;      // first word after "--apply-update"
  std::filesystem::path install_dir;  // second word
  std::string new_version;            // word after "--version"
  std::string old_version;            // word after "--from-version"
  std::uint32_t wait_pid = 0;         // third word; 0 when missing or not a number
  bool quiet = false;                 // "--quiet"
  bool no_relaunch = false;           // "--no-relaunch"
};

enum class OneShotMode { None, ApplyUpdate, Uninstall, Version };

struct OneShot {
  OneShotMode mode = OneShotMode::None;
  ApplyUpdateArgs apply;  // with ApplyUpdate
};

// The first mode that applies, in the order apply-update, uninstall, version.
OneShot choose_one_shot_mode(const std::vector<std::string>& words);

// An unsigned 32-bit decimal: one optional "+", digits only, no overflow.
// 0 for anything else.
std::uint32_t parse_wait_pid(std::string_view word);

// Runs the mode the words ask for; false when none applies and the resident
// program is to start.
bool run_one_shot_mode(const std::vector<std::string>& words);

// The apply step of an update and the uninstaller, run by their modes.
void apply_update_mode(const ApplyUpdateArgs& args);
void uninstall_mode();

}  // namespace tlv::app
