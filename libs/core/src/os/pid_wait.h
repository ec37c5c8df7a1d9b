#pragma once
// Waiting for another process, known only by its id, to end: the apply step
// of an update waits for the program it replaces.
#include <chrono>
#include <cstdint>

namespace tlv::os {

enum class PidWait {
  Ended,     // the process ended within the limit
  TimedOut,  // it still runs
  NotFound,  // no such process could be opened (already gone, or not ours)
};

// Waits at most `limit`. On POSIX systems a process that ended but was not
// yet reaped by its parent (a zombie) counts as ended.
PidWait pid_wait_end(std::uint32_t pid, std::chrono::milliseconds limit);

}  // namespace tlv::os
