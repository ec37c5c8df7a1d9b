
#include <windows.h>

#include "autostart/autostart.h"
#include "base/files.h"
#include "base/folders.h"
#include "common/identity.h"
#include "os/system.h"

namespace tlv::core {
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

Json autostart_status() {
  ProcessOutput q = run_schtasks({"/Query", "/TN", std::string(kAppName)});
  Json status = Json::object();
  status["supported"] = true;
  status["enabled"] = q.code == 0;
  status["msg"] = "";
  return status;
}

namespace {

bool enabled_now() { return autostart_status().value("enabled", false); }

}  // namespace

Json autostart_set(bool on) {
  if (on) {
    auto exe = executable_path();
    std::string exe_text = exe ? path_to_utf8(*exe) : std::string();
    std::string script =
        autostart_register_script(exe_text, path_to_utf8(exe_dir()), kAppName, kAppName);
    ProcessOutput run = run_powershell({"-Command", script});
    return autostart_register_reply(run, kAppName, enabled_now());
  }
  ProcessOutput run = run_schtasks({"/Delete", "/TN", std::string(kAppName), "/F"});
  return autostart_delete_reply(run, kAppName, enabled_now());
}

}  // namespace tlv::core
