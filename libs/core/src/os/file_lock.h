#pragma once
// A lock between processes on a lock file: copies of the program that share
// one data folder take turns at a read-modify-write of a file there. Threads
// of one process that each take it take turns too.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace tlv::os {

// Held from a successful file_lock_take until it is destroyed; the system
// also lets it go when the process ends, a crash included.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  std::intptr_t handle_ = -1;
};

// What file_lock_take answers when another holder kept the lock for the
// whole wait: a copy that was stopped while it held it must not stop this
// one's saves for ever.
inline constexpr std::string_view kLockBusy =
    "Otra copia de Tolvana está guardando en este momento; inténtalo de nuevo en unos segundos";

// Waits until the caller alone holds the lock of `path`, for at most `limit`
// (absent: without end), then answers kLockBusy; the file is created (empty,
// in an existing folder) when missing and stays. Another error when the file
// cannot be opened or the system does not lock it.
Result<FileLock> file_lock_take(const std::filesystem::path& path,
                                std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The lock, waiting for it as long as it takes (`wait`), or one try that
// answers absent while another holder has it.
Result<std::optional<FileLock>> file_lock_acquire(const std::filesystem::path& path, bool wait);

}  // namespace tlv::os
