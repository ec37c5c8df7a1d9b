#pragma once
// Start with the system, and the runners of PowerShell and schtasks.
// Windows: a logon task registered through PowerShell and queried and
// deleted through schtasks. Linux: an XDG autostart entry.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tlv::core {

struct ProcessOutput {
  std::int32_t code = -1;  // exit code; -1 when the process could not start or timed out
  std::string text;        // standard output then standard error, invalid UTF-8 replaced
};

// Every run ends within this time: the child is killed when it takes longer.
inline constexpr std::chrono::seconds kSystemToolTimeout{120};

// "powershell" (System32 on Windows; "pwsh" on PATH elsewhere) with
// -NoProfile -ExecutionPolicy Bypass and the caller's arguments; killed
// after `timeout` (unpacking a large archive takes longer than the default).
ProcessOutput run_powershell(const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout = kSystemToolTimeout);
// "schtasks" from System32 with the caller's arguments (Windows only; -1
// elsewhere).
ProcessOutput run_schtasks(const std::vector<std::string>& args);

// A program of the system folder by full path (System32 on Windows): never
// one that happens to lie beside the program or on PATH.
std::filesystem::path system_program(std::string_view file_name);

// Runs one system tool with the time-out above, both pipes drained.
ProcessOutput run_system_tool(const std::filesystem::path& program,
                              const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout = kSystemToolTimeout);

// {"supported": true, "enabled": bool, "msg": ""}
Json autostart_status();
// {"ok": bool, "msg": text, "enabled": bool}
Json autostart_set(bool on);

// --- Pure builders, shared by both targets and tested on Linux. ---

// Text for inside a single-quoted PowerShell string: every character that
// PowerShell reads as a single quote (U+0027, U+2018..U+201B) is doubled.
std::string powershell_quote(std::string_view text);

// The one-line script that registers the logon task (values quoted here).
std::string autostart_register_script(std::string_view exe_path, std::string_view program_dir,
                                      std::string_view task_name, std::string_view display_name);

// The reply of a registration or deletion from the runner's result and the
// state queried afterwards. `still_enabled_after_failed_delete` is only read
// for a failed deletion.
Json autostart_register_reply(const ProcessOutput& run, std::string_view display_name,
                              bool enabled_after);
Json autostart_delete_reply(const ProcessOutput& run, std::string_view display_name,
                            bool enabled_after);

// The XDG autostart entry that starts `exe_path` with "--startup".
std::string xdg_autostart_entry(std::string_view exe_path, std::string_view program_dir,
                                std::string_view display_name);
// One argument of an Exec line, quoted and escaped for a desktop entry.
std::string desktop_exec_quote(std::string_view arg);
// Where the entry lives: $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
std::filesystem::path xdg_autostart_file();

}  // namespace tlv::core
