#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/file_stamp.h"

namespace tlv::os {
namespace {

FileStamp stamp_from(const struct stat& st) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.regular = S_ISREG(st.st_mode);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // A rename over the file brings another inode; a rewrite in place moves
  // the change time even where the write time was set back.
  stamp.identity = static_cast<std::uint64_t>(st.st_ino) * 1000003u ^
                   static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000u ^
                   static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
  return stamp;
}

}  // namespace

FileStamp file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return stamp_from(st);
}

std::vector<FileStamp> file_stamps_in(const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& names) {
  std::vector<FileStamp> out(names.size());
  // Relative to the open folder the system resolves one short name per file
  // instead of the whole path each time.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = file_stamp(folder / names[i]);
    return out;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    struct stat st {};
    if (::fstatat(dir, names[i].c_str(), &st, 0) == 0) out[i] = stamp_from(st);
  }
  ::close(dir);
  return out;
}

}  // namespace tlv::os
