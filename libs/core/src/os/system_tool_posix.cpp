/*
 * Builds tool paths under /usr/bin without checking that they exist, and looks up pwsh on PATH
 * before handing it to run_system_tool, fixed options first. A missing pwsh and every schtasks
 * call give code -1 with a message.
 */
#include "os/process.h"
#include "os/system_tool.h"
#include "os/utf16.h"

namespace tlv::os {

std::filesystem::path system_program(std::string_view file_name) {
  return std::filesystem::path("/usr/bin") / path_from_utf8(file_name);
}

ProcessOutput run_powershell(const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout) {
  auto pwsh = find_on_path("pwsh");
  if (!pwsh) return ProcessOutput{-1, "PowerShell no está instalado."};
  std::vector<std::string> all = {"-NoProfile", "-ExecutionPolicy", "Bypass"};
  all.insert(all.end(), args.begin(), args.end());
  return run_system_tool(*pwsh, all, timeout);
}

ProcessOutput run_schtasks(const std::vector<std::string>&) {
  return ProcessOutput{-1, "schtasks solo existe en Windows."};
}

}  // namespace tlv::os
