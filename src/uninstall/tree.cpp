// Walking the program folder and the videos folder.
#include <algorithm>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/unicode.h"
#include "uninstall/uninstall.h"

namespace tlv::uninstall {
namespace fs = std::filesystem;
namespace {

void count_into(const fs::path& folder, FileCount& count, std::set<fs::path>& seen) {
  std::error_code ec;
  // Links are followed, so a link back up the tree would never end: each
  // real folder is walked once.
  fs::path real = fs::canonical(folder, ec);
  if (ec || !seen.insert(real).second) {
    if (ec) count.complete = false;
    return;
  }
  fs::directory_iterator it(folder, ec);
  if (ec) {
    count.complete = false;
    return;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      count.complete = false;
      break;
    }
    std::error_code kind_ec;
    const bool is_dir = it->is_directory(kind_ec);  // follows links
    if (!kind_ec && is_dir) {
      count_into(it->path(), count, seen);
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

bool videos_need_question(const FileCount& count) { return count.files > 0 || !count.complete; }

std::vector<std::string> unlisted_dir_entries(const fs::path& folder,
                                              const std::vector<std::string>& known_lower) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = path_to_utf8(it->path().filename());
    const std::string lowered = unicode::to_lower(name);
    if (std::find(known_lower.begin(), known_lower.end(), lowered) == known_lower.end()) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace tlv::uninstall
