#include <sys/stat.h>

#include "win/file_stamp.h"

namespace tlv::core {

FileStamp file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  FileStamp stamp;
  if (::stat(path.c_str(), &st) != 0) return stamp;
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

}  // namespace tlv::core
