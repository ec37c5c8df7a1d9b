#pragma once
// The entries of one folder, through the system's own listing: on Windows
// it reads folders whose path passes 260 characters, where the C runtime's
// listing that MinGW's std::filesystem uses finds nothing.
#include <filesystem>
#include <vector>

#include "common/result.h"
#include "os/entry_kind.h"

namespace tlv::os {

struct FolderEntry {
  std::filesystem::path path;  // the folder as given, joined with the entry's name
  EntryKind kind = EntryKind::other;  // the entry itself; a link is not followed
};

// Every entry of `folder` but "." and "..", in the order the system gives
// them. An error, in the system's words after the folder's path, when the
// folder cannot be listed (missing, not a folder, no permission).
Result<std::vector<FolderEntry>> folder_list(const std::filesystem::path& folder);

}  // namespace tlv::os
