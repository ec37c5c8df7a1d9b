/*
 * Wraps the script in two quote pairs; /s strips only the outer one.
 */
#include "os/detached.h"

#include "os/process.h"

namespace tlv::os {

std::string cmd_script_command_line(const std::string& cmd_path, const std::string& script) {
  return quote_windows_argument(cmd_path) + " /s /c \"\"" + script + "\"\"";
}

}  // namespace tlv::os
