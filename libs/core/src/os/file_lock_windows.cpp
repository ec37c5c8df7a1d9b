#include <windows.h>

#include <system_error>

#include "os/file_lock.h"

namespace tlv::os {

namespace {

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

void release(std::intptr_t value) {
  if (value == -1) return;
  // Closing the handle lets the lock go as well; unlocking first makes it
  // free at once rather than when the system gets round to it.
  OVERLAPPED at = {};
  (void)UnlockFileEx(handle_of(value), 0, 1, 0, &at);
  CloseHandle(handle_of(value));
}

}  // namespace

// The lock is one byte of the lock file, taken through its own handle:
// another handle, in this process or another, waits for it or is refused it.
Result<std::optional<FileLock>> file_lock_acquire(const std::filesystem::path& path, bool wait) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return fail(std::string("No se pudo abrir el archivo de bloqueo: ") +
                std::system_category().message(static_cast<int>(GetLastError())));
  OVERLAPPED at = {};
  const DWORD how = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(file, how, 0, 1, 0, &at)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<FileLock>();
    return fail(std::string("No se pudo bloquear el archivo de bloqueo: ") +
                std::system_category().message(static_cast<int>(code)));
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(file)));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release(handle_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(handle_); }

}  // namespace tlv::os
