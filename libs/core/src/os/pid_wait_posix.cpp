#include <signal.h>

#include <cerrno>
#include <string>
#include <thread>

#include "os/pid_wait.h"
#include "os/small_file.h"

namespace tlv::os {

namespace {

// True while the process exists and is not a zombie. The state letter
// follows the last ")" of /proc/<pid>/stat (the command name may hold one).
bool exists(std::uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool alive(std::uint32_t pid) {
  if (!exists(pid)) return false;
  auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return exists(pid);
  std::size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return true;
  char state = (*stat)[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace

PidWait pid_wait_end(std::uint32_t pid, std::chrono::milliseconds limit) {
  // 0 and values beyond pid_t would name process groups, never one process.
  if (pid == 0 || pid > 0x7fffffffu || !alive(pid)) return PidWait::NotFound;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return PidWait::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return PidWait::Ended;
}

}  // namespace tlv::os
