
#include <windows.h>

#include "os/system_tool.h"
#include "os/utf16.h"

namespace tlv::os {
namespace {

// Tools are taken from the system folder by full path, never searched for:
// a "powershell.exe" beside the program or on PATH is not ours to run.
std::filesystem::path system_folder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32");
  return std::filesystem::path(std::wstring(buffer, n));
}

}  // namespace

std::filesystem::path system_program(std::string_view file_name) {
  return system_folder() / path_from_utf8(file_name);
}

ProcessOutput run_powershell(const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout) {
  std::vector<std::string> all = {"-NoProfile", "-ExecutionPolicy", "Bypass"};
  all.insert(all.end(), args.begin(), args.end());
  return run_system_tool(system_folder() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe", all,
                         timeout);
}

ProcessOutput run_schtasks(const std::vector<std::string>& args) {
  return run_system_tool(system_folder() / L"schtasks.exe", args);
}

}  // namespace tlv::os
