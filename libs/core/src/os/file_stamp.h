#pragma once
// What a cache needs to know that a file is still the one it read: whether
// it exists, whether it is a regular file, its size, its last write time and
// a tag that changes when the file is replaced by another one (an atomic
// rewrite renames a new file over the old one). One query of the file
// system, following links.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tlv::os {

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // last write time, in the platform's finest unit
  std::uint64_t identity = 0;
  bool exists = false;
  bool regular = false;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path`; `exists` false when it cannot be queried.
FileStamp file_stamp(const std::filesystem::path& path);

// The stamps of the files `names` of one folder, in that order: the same as
// file_stamp of each joined path, with the folder looked up once.
std::vector<FileStamp> file_stamps_in(const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& names);

}  // namespace tlv::os
