/*
 * Follows links one hop at a time, at most 40, so that links in a circle end too.
 */
#include <system_error>

#include "os/link_end.h"

namespace tlv::os {

std::filesystem::path link_end(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) return at;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return at;
    // A relative target counts from the link's own folder.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

}  // namespace tlv::os
