#pragma once
// A lock between processes on a lock file: copies of the program that share
// one data folder take turns at a read-modify-write of a file there. Threads
// of one process that each take it take turns too.
#include <cstdint>
#include <filesystem>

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

// Waits until the caller alone holds the lock of `path`; the file is created
// (empty, in an existing folder) when missing and stays. An error when the
// file cannot be opened or the system does not lock it.
Result<FileLock> file_lock_take(const std::filesystem::path& path);

}  // namespace tlv::os
