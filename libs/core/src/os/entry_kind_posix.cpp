/*
 * Sorts a path by the mode bits of one stat call: lstat looks at the entry itself, stat at the end
 * of its links, and both feed the same classifier.
 */
#include <sys/stat.h>

#include <cerrno>

#include "os/entry_kind.h"

namespace tlv::os {

namespace {

EntryKind kind_of(int result, const struct stat& info) {
  // Reads errno, so no other call may come between the stat and this line.
  if (result != 0) return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? EntryKind::missing : EntryKind::other;
  if (S_ISLNK(info.st_mode)) return EntryKind::link;
  if (S_ISDIR(info.st_mode)) return EntryKind::folder;
  if (S_ISREG(info.st_mode)) return EntryKind::file;
  return EntryKind::other;
}

}  // namespace

EntryKind entry_kind(const std::filesystem::path& path) {
  struct stat info{};
  const int result = ::lstat(path.c_str(), &info);
  return kind_of(result, info);
}

EntryKind entry_kind_followed(const std::filesystem::path& path) {
  struct stat info{};
  const int result = ::stat(path.c_str(), &info);
  return kind_of(result, info);
}

}  // namespace tlv::os
