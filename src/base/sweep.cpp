#include "base/sweep.h"

#include <system_error>

#include "base/files.h"

namespace tlv {

namespace fs = std::filesystem;

bool is_own_temporary_name(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kHex = 16;
  if (name.size() < kHex + 2 + kEnd.size() || !name.ends_with(kEnd)) return false;
  const std::string_view hex = name.substr(name.size() - kEnd.size() - kHex, kHex);
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name[name.size() - kEnd.size() - kHex - 1] == '.';
}

bool remove_if_stale_temporary(const fs::directory_entry& entry) {
  if (!is_own_temporary_name(path_to_utf8(entry.path().filename()))) return false;
  std::error_code ec;
  if (!entry.is_regular_file(ec) || ec || entry.is_symlink(ec) || ec) return false;
  const fs::file_time_type written = entry.last_write_time(ec);
  if (ec || fs::file_time_type::clock::now() - written < kStaleTemporaryAge) return false;
  return fs::remove(entry.path(), ec) && !ec;
}

std::size_t sweep_stale_temporaries(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (remove_if_stale_temporary(*it)) ++removed;
  }
  return removed;
}

}  // namespace tlv
