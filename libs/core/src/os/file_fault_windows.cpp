#include <windows.h>

#include <cerrno>

#include "os/file_fault.h"
#include "os/path_form.h"

namespace tlv::os {

namespace {

// The longest name of one entry, in UTF-16 units (NTFS, exFAT, FAT's long
// names).
constexpr std::size_t kLongestName = 255;

WriteFault system_fault(DWORD code) {
  switch (code) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return WriteFault::exists;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return WriteFault::missing;
    case ERROR_WRITE_PROTECT: return WriteFault::read_only;
    case ERROR_ACCESS_DENIED: return WriteFault::denied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return WriteFault::no_room;
    case ERROR_FILENAME_EXCED_RANGE: return WriteFault::name_too_long;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return WriteFault::busy;
    default: return WriteFault::other;
  }
}

// The C runtime's codes, which std::filesystem gives for some calls.
WriteFault errno_fault(int code) {
  switch (code) {
    case EEXIST: return WriteFault::exists;
    case ENOENT:
    case ENOTDIR: return WriteFault::missing;
    case EROFS: return WriteFault::read_only;
    case EACCES:
    case EPERM: return WriteFault::denied;
    case ENOSPC: return WriteFault::no_room;
    case ENAMETOOLONG: return WriteFault::name_too_long;
    case EBUSY:
    case ETXTBSY: return WriteFault::busy;
    default: return WriteFault::other;
  }
}

}  // namespace

WriteFault write_fault(const std::error_code& code) {
  if (!code) return WriteFault::other;
  if (code.category() == std::system_category()) {
    return system_fault(static_cast<DWORD>(code.value()));
  }
  return errno_fault(code.value());
}

std::optional<WriteFailure> file_create_empty(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path_long_form(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return std::nullopt;
  }
  const DWORD code = GetLastError();
  WriteFault fault = system_fault(code);
  // Some systems answer a name past the file system's 255 units as a path
  // that is not there.
  if (fault == WriteFault::missing && path.filename().native().size() > kLongestName) {
    fault = WriteFault::name_too_long;
  }
  return WriteFailure{std::system_category().message(static_cast<int>(code)), fault};
}

}  // namespace tlv::os
