/*
 * Opens the process by id with the right to wait only, then blocks on its handle once instead of
 * polling.
 */
#include <windows.h>

#include "os/pid_wait.h"

namespace tlv::os {

PidWait pid_wait_end(std::uint32_t pid, std::chrono::milliseconds limit) {
  if (pid == 0) return PidWait::NotFound;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return PidWait::NotFound;
  // Stays below INFINITE, so a huge limit still ends.
  const auto ms = limit.count() < 0 ? 0 : limit.count() >= INFINITE ? INFINITE - 1 : limit.count();
  DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(ms));
  CloseHandle(process);
  return waited == WAIT_OBJECT_0 ? PidWait::Ended : PidWait::TimedOut;
}

}  // namespace tlv::os
