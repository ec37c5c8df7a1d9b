/*
 * Converts the process's wide command line to UTF-8, still unsplit.
 */
#include <windows.h>

#include "os/cmdline.h"
#include "os/utf16.h"

namespace tlv::os {

std::optional<std::string> process_command_line() {
  const wchar_t* line = GetCommandLineW();
  // Empty rather than absent.
  if (!line) return std::string();
  return utf8_from_wide(line);
}

}  // namespace tlv::os
