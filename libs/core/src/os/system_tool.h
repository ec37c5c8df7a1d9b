#pragma once
// The runners of the system's own tools (PowerShell, schtasks, tar, cmd):
// taken from the system folder by full path, run with a time-out, both pipes
// drained into one text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::os {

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

// Text for inside a single-quoted PowerShell string: every character that
// PowerShell reads as a single quote (U+0027, U+2018..U+201B) is doubled.
std::string powershell_quote(std::string_view text);

}  // namespace tlv::os
