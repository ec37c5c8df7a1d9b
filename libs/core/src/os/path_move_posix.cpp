#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "os/path_move.h"

namespace tlv::os {

namespace {

MoveFailure failure(int code) {
  const std::error_code ec(code, std::generic_category());
  return MoveFailure{ec.message(), code == EACCES || code == EPERM, write_fault(ec)};
}

// A file system that cannot rename without replacing: a hard link is made
// only where no name exists, then the old name goes.
std::optional<MoveFailure> link_then_unlink(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return std::nullopt;
    const int code = errno;
    ::unlink(to.c_str());
    return failure(code);
  }
  const int code = errno;
  if (code == EEXIST || !(code == EPERM || code == ENOTSUP || code == EOPNOTSUPP)) {
    return failure(code);
  }
  // Neither (a FAT disk): look, then rename; only a file that appears in
  // between could still be replaced.
  struct stat info {};
  if (::lstat(to.c_str(), &info) == 0) return failure(EEXIST);
  if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  return failure(errno);
}

}  // namespace

std::optional<MoveFailure> path_move(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  return failure(errno);
}

std::optional<MoveFailure> path_move_new(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return std::nullopt;
  }
  const int code = errno;
  if (code == EINVAL || code == ENOSYS || code == ENOTSUP || code == EOPNOTSUPP) {
    return link_then_unlink(from, to);
  }
  return failure(code);
}

}  // namespace tlv::os
