#include "base/sweep.h"

#include <system_error>

#include "base/files.h"
#include "base/text.h"

namespace tlv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTmp = ".tmp";
constexpr std::size_t kHex = 16;
// A render's output extension: "mp4", "jpg"; never a long or odd one.
constexpr std::size_t kMaxExtension = 5;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when `name` is "<something>.<16 lower-case hex>.tmp".
bool ends_in_hex_tmp(std::string_view name) {
  if (name.size() < kHex + 2 + kTmp.size() || !name.ends_with(kTmp)) return false;
  const std::string_view hex = name.substr(name.size() - kTmp.size() - kHex, kHex);
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name[name.size() - kTmp.size() - kHex - 1] == '.';
}

bool removable_file(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec) && !ec && !entry.is_symlink(ec) && !ec;
}

}  // namespace

bool is_own_temporary_name(std::string_view name) { return ends_in_hex_tmp(name); }

bool remove_if_stale_temporary(const fs::directory_entry& entry) {
  if (!is_own_temporary_name(path_to_utf8(entry.path().filename()))) return false;
  if (!removable_file(entry)) return false;
  std::error_code ec;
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

fs::path render_temporary_path(const fs::path& output) {
  std::string name = path_to_utf8(output.stem());
  name += '.';
  name.append(random_id(), 0, kHex);
  name += kTmp;
  name += path_to_utf8(output.extension());
  return output.parent_path() / path_from_utf8(name);
}

bool is_render_temporary_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.empty() || extension.size() > kMaxExtension) return false;
  for (char c : extension) {
    if (!is_ascii_alnum(c)) return false;
  }
  return ends_in_hex_tmp(name.substr(0, dot));
}

std::size_t sweep_render_temporaries(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  auto sweep_one = [&removed](const fs::directory_entry& entry) {
    if (!is_render_temporary_name(path_to_utf8(entry.path().filename()))) return;
    if (!removable_file(entry)) return;
    std::error_code error;
    if (fs::remove(entry.path(), error) && !error) ++removed;
  };
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    sweep_one(*it);
    std::error_code kind;
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    std::error_code inner;
    for (fs::directory_iterator sub(it->path(), inner); !inner && sub != end; sub.increment(inner)) {
      sweep_one(*sub);
    }
  }
  return removed;
}

}  // namespace tlv
