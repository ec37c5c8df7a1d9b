/*
 * Turns errno values into WriteFault kinds through one switch, used both for codes handed in by
 * callers and for the failed open of file_create_empty.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/file_fault.h"

namespace tlv::os {

namespace {

WriteFault errno_fault(int code) {
  switch (code) {
    case EEXIST: return WriteFault::exists;
    case ENOENT:
    case ENOTDIR: return WriteFault::missing;
    case EROFS: return WriteFault::read_only;
    case EACCES:
    case EPERM: return WriteFault::denied;
    case ENOSPC:
    case EDQUOT: return WriteFault::no_room;
    case ENAMETOOLONG: return WriteFault::name_too_long;
    case EBUSY:
    case ETXTBSY: return WriteFault::busy;
    default: return WriteFault::other;
  }
}

}  // namespace

WriteFault write_fault(const std::error_code& code) {
  if (!code) return WriteFault::other;
  // Both categories carry errno values here.
  return errno_fault(code.value());
}

std::optional<WriteFailure> file_create_empty(const std::filesystem::path& path) {
  // O_EXCL makes the check and the creation one step: an existing entry, even a dangling link,
  // gives EEXIST and so `exists`.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return std::nullopt;
  }
  // Saved at once, since building the message may change errno.
  const int code = errno;
  return WriteFailure{std::generic_category().message(code), errno_fault(code)};
}

}  // namespace tlv::os
