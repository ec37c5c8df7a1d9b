/*
 * Fills each stamp from one attribute query by path, without opening the file. The folder form
 * simply runs the single-file form for each name in turn, so a name that cannot be queried keeps
 * its place in the result with a default stamp.
 */
#include <windows.h>

#include "os/file_stamp.h"
#include "os/path_form.h"

namespace tlv::os {

FileStamp file_stamp(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  FileStamp stamp;
  if (!GetFileAttributesExW(path_long_form(path).c_str(), GetFileExInfoStandard, &data)) return stamp;
  stamp.exists = true;
  stamp.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  // The high half is widened before the shift: halves of 1 and 5 give 4294967301.
  stamp.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime);
  // A file renamed over another keeps its own creation time.
  stamp.identity = (static_cast<std::uint64_t>(data.ftCreationTime.dwHighDateTime) << 32) |
                   data.ftCreationTime.dwLowDateTime;
  return stamp;
}

std::vector<FileStamp> file_stamps_in(const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& names) {
  std::vector<FileStamp> out;
  out.reserve(names.size());
  for (const auto& name : names) out.push_back(file_stamp(folder / name));
  return out;
}

}  // namespace tlv::os
