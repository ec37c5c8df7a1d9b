/*
 * Turns start at logon on and off by writing or removing one desktop entry; the presence of that
 * file is the whole state. After a change the file is looked up again, so the reply's "enabled"
 * shows what is on disk and not what was asked for.
 */
#include <system_error>

#include "autostart/autostart.h"
#include "base/files.h"
#include "base/folders.h"
#include "common/identity.h"
#include "os/system.h"

namespace tlv::autostart {

namespace {

bool entry_exists() {
  std::error_code ec;
  return std::filesystem::is_regular_file(xdg_autostart_file(), ec);
}

}  // namespace

Json autostart_status() {
  Json status = Json::object();
  status["supported"] = true;
  status["enabled"] = entry_exists();
  status["msg"] = "";
  return status;
}

Json autostart_set(bool on) {
  const std::filesystem::path file = xdg_autostart_file();
  os::ProcessOutput run{0, ""};
  std::error_code ec;
  if (on) {
    // A failure here is not checked, because the write that follows then fails and supplies the
    // message.
    std::filesystem::create_directories(file.parent_path(), ec);
    auto exe = os::executable_path();
    std::filesystem::path exe_path = exe ? *exe : exe_dir() / path_from_utf8(kExeFileName);
    auto written = write_file_atomic(
        file, xdg_autostart_entry(path_to_utf8(exe_path), path_to_utf8(exe_dir()), kAppName));
    if (!written) run = os::ProcessOutput{1, written.error()};
    return autostart_register_reply(run, kAppName, entry_exists());
  }
  // A file that was not there gives false with no error, so switching off twice still succeeds.
  if (!std::filesystem::remove(file, ec) && ec) run = os::ProcessOutput{1, ec.message()};
  return autostart_delete_reply(run, kAppName, entry_exists());
}

}  // namespace tlv::autostart
