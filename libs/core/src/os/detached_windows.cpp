
/*
 * Builds one command line, starts the program with CreateProcessW and returns without waiting, so
 * success means only that the process was created. A raw command line in the options replaces the
 * built one, and a refusal while building ends the call before any process starts.
 */
#include <windows.h>

#include "os/detached.h"
#include "os/process.h"
#include "os/utf16.h"

namespace tlv::os {

Status spawn_detached(const DetachedOptions& options) {
  std::wstring program = options.program.wstring();
  std::u16string prog16(program.begin(), program.end());
  // The same quoting and refusals (NUL, batch-script syntax) as every child.
  std::string line8;
  if (options.raw_command_line) {
    line8 = *options.raw_command_line;
  } else {
    auto built = windows_command_line(utf8_from_utf16(prog16), options.args);
    if (!built) return fail(built.error());
    line8 = *built;
  }
  std::wstring line = wide_from_utf8(line8);
  std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  DWORD flags = options.hidden ? CREATE_NO_WINDOW : 0;
  // Assigned rather than or-ed: own_group drops CREATE_NO_WINDOW, which Windows ignores beside
  // DETACHED_PROCESS.
  if (options.own_group) flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
    return fail("No se pudo iniciar el programa.");
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace tlv::os
