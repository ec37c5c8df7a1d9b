#include "os/file_lock.h"

#include "common/clock.h"

namespace tlv::os {

Result<FileLock> file_lock_take(const std::filesystem::path& path,
                                std::optional<std::chrono::milliseconds> limit) {
  const SteadyTime deadline = steady_now() + limit.value_or(std::chrono::milliseconds(0));
  // The holder lets go when it is done or when its process ends; a waiter
  // looks again often enough that a turn is taken soon after.
  constexpr std::chrono::milliseconds kLookAgain{25};
  if (!limit) {
    auto held = file_lock_acquire(path, true);
    if (!held) return fail(held.error());
    if (*held) return std::move(**held);
  }
  for (;;) {
    auto tried = file_lock_acquire(path, false);
    if (!tried) return fail(tried.error());
    if (*tried) return std::move(**tried);
    if (limit && steady_now() >= deadline) return fail(std::string(kLockBusy));
    sleep_for(kLookAgain);
  }
}

}  // namespace tlv::os
