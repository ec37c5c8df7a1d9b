// Walking the program folder and the videos folder.
#include <algorithm>
#include <set>

#include "base/files.h"
#include "base/unicode.h"
#include "os/final_path.h"
#include "os/folder_list.h"
#include "uninstall/uninstall.h"

namespace tlv::uninstall {
namespace fs = std::filesystem;
namespace {

void count_into(const fs::path& folder, FileCount& count, std::set<fs::path>& seen) {
  // Links are followed, so a link back up the tree would never end: each
  // real folder is walked once.
  const std::optional<fs::path> real = os::final_path(folder);
  // An unresolved path marks the count incomplete, but a folder already in `seen` was counted on
  // the first visit, so skipping it loses nothing.
  if (!real || !seen.insert(*real).second) {
    if (!real) count.complete = false;
    return;
  }
  const auto listed = os::folder_list(folder);
  if (!listed) {
    count.complete = false;
    return;
  }
  for (const os::FolderEntry& entry : *listed) {
    // Links are judged by their target; whatever does not turn out to be a folder adds one to the
    // files.
    const os::EntryKind kind =
        entry.kind == os::EntryKind::link ? os::entry_kind_followed(entry.path) : entry.kind;
    if (kind == os::EntryKind::folder) {
      count_into(entry.path, count, seen);
    } else {
      ++count.files;
    }
  }
}

}  // namespace

FileCount tree_file_count(const fs::path& folder) {
  FileCount count;
  std::set<fs::path> seen;
  count_into(folder, count, seen);
  return count;
}

// Only an empty and fully walked folder, {0, true}, goes without the question; {0, false} still
// asks.
bool videos_need_question(const FileCount& count) { return count.files > 0 || !count.complete; }

std::vector<std::string> unlisted_dir_entries(const fs::path& folder,
                                              const std::vector<std::string>& known_lower) {
  std::vector<std::string> names;
  const auto listed = os::folder_list(folder);
  // An unreadable folder gives the same empty list as one without foreign entries.
  if (!listed) return names;
  for (const os::FolderEntry& entry : *listed) {
    std::string name = path_to_utf8(entry.path.filename());
    const std::string lowered = unicode::to_lower(name);
    // The comparison uses the lowered name, so `known_lower` must already be lower case, while the
    // result keeps the spelling found on disk.
    if (std::find(known_lower.begin(), known_lower.end(), lowered) == known_lower.end()) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace tlv::uninstall
