
/*
 * Turns start at logon on and off through a scheduled task: PowerShell registers it, schtasks
 * queries and deletes it. The exit code of the query is the whole state, and it is asked again
 * after each change so that the reply shows the real outcome.
 */
#include <windows.h>

#include "autostart/autostart.h"
#include "base/files.h"
#include "base/folders.h"
#include "common/identity.h"
#include "os/system.h"

namespace tlv::autostart {

Json autostart_status() {
  os::ProcessOutput q = os::run_schtasks({"/Query", "/TN", std::string(kAppName)});
  Json status = Json::object();
  status["supported"] = true;
  // A zero exit code means the task exists; its own settings are not looked at.
  status["enabled"] = q.code == 0;
  status["msg"] = "";
  return status;
}

namespace {

bool enabled_now() { return autostart_status().value("enabled", false); }

}  // namespace

Json autostart_set(bool on) {
  if (on) {
    auto exe = os::executable_path();
    std::string exe_text = exe ? path_to_utf8(*exe) : std::string();
    std::string script =
        autostart_register_script(exe_text, path_to_utf8(exe_dir()), kAppName, kAppName);
    os::ProcessOutput run = os::run_powershell({"-Command", script});
    return autostart_register_reply(run, kAppName, enabled_now());
  }
  // /F drops the confirmation question, which nobody could answer here.
  os::ProcessOutput run = os::run_schtasks({"/Delete", "/TN", std::string(kAppName), "/F"});
  return autostart_delete_reply(run, kAppName, enabled_now());
}

}  // namespace tlv::autostart
