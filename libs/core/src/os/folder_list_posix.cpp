/*
 * Walks the folder with the iterator's error-code forms, so its failures come back in the Result.
 */
#include <system_error>

#include "os/folder_list.h"
#include "os/utf16.h"

namespace tlv::os {

Result<std::vector<FolderEntry>> folder_list(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::vector<FolderEntry> entries;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    entries.push_back(FolderEntry{it->path(), entry_kind(it->path())});
  }
  // A failed increment lands here too: a listing broken off midway is an error, not a short list.
  if (ec) return fail(path_to_utf8(folder) + ": " + ec.message());
  return entries;
}

}  // namespace tlv::os
