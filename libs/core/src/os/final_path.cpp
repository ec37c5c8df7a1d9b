/*
 * Climbs from the whole path towards its root until final_path can name a part, then puts the
 * parts passed on the way back after it.
 */
#include <system_error>
#include <vector>

#include "os/final_path.h"

namespace tlv::os {

std::filesystem::path final_path_partial(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path whole = fs::absolute(path, ec).lexically_normal();
  if (ec) whole = path.lexically_normal();
  std::vector<fs::path> missing;
  for (fs::path at = whole;; at = at.parent_path()) {
    if (auto named = final_path(at)) {
      fs::path out = *named;
      // Gathered deepest first: with only /a there, /a/b/c leaves c, b.
      for (auto part = missing.rbegin(); part != missing.rend(); ++part) out /= *part;
      return out;
    }
    if (at == at.parent_path() || !at.has_filename()) return whole;
    missing.push_back(at.filename());
  }
}

}  // namespace tlv::os
