#pragma once
// Start with the system.
// Windows: a logon task registered through PowerShell and queried and
// deleted through schtasks. Linux: an XDG autostart entry.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "os/system_tool.h"

namespace tlv::autostart {

// {"supported": true, "enabled": bool, "msg": ""}
Json autostart_status();
// {"ok": bool, "msg": text, "enabled": bool}
Json autostart_set(bool on);

// --- Pure builders, shared by both targets and tested on Linux. ---

// The one-line script that registers the logon task (values quoted here).
std::string autostart_register_script(std::string_view exe_path, std::string_view program_dir,
                                      std::string_view task_name, std::string_view display_name);

// The reply of a registration or deletion from the runner's result and the
// state queried afterwards. `still_enabled_after_failed_delete` is only read
// for a failed deletion.
Json autostart_register_reply(const os::ProcessOutput& run, std::string_view display_name,
                              bool enabled_after);
Json autostart_delete_reply(const os::ProcessOutput& run, std::string_view display_name,
                            bool enabled_after);

// The XDG autostart entry that starts `exe_path` with "--startup".
std::string xdg_autostart_entry(std::string_view exe_path, std::string_view program_dir,
                                std::string_view display_name);
// One argument of an Exec line, quoted and escaped for a desktop entry.
std::string desktop_exec_quote(std::string_view arg);
// Where the entry lives: $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
std::filesystem::path xdg_autostart_file();

}  // namespace tlv::autostart
