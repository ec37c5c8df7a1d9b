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

// Which of ffmpeg's temporaries a folder may hold: none beside the clips,
// only those naming their copy in the data folder (older builds wrote none
// there), all in the output folder.
enum class RenderNames { none, owned, all };

// Removes an abandoned temporary of ours.
bool remove_if_abandoned(const fs::directory_entry& entry, RenderNames render) {
  const std::string name = path_to_utf8(entry.path().filename());
  const bool ours = is_own_temporary_name(name) ||
                    (render != RenderNames::none && is_render_temporary_name(name) &&
                     (render == RenderNames::all || temporary_owner(name)));
  if (!ours) return false;
  if (!removable_file(entry)) return false;
  std::error_code ec;
  const fs::file_time_type written = entry.last_write_time(ec);
  if (ec || !leftover_abandoned(temporary_owner(name), written)) return false;
  return fs::remove(entry.path(), ec) && !ec;
}

}  // namespace

bool leftover_abandoned(const std::optional<CopyOwner>& owner, fs::file_time_type written) {
  if (owner) return !owner_running(*owner);
  return fs::file_time_type::clock::now() - written >= kStaleTemporaryAge;
}

std::string temporary_suffix() {
  std::string suffix = "." + owner_tag(this_copy()) + ".";
  suffix.append(random_id(), 0, kHex);
  suffix += kTmp;
  return suffix;
}

bool is_own_temporary_name(std::string_view name) { return ends_in_hex_tmp(name); }

fs::path render_temporary_path(const fs::path& output) {
  std::string name = path_to_utf8(output.stem());
  name += temporary_suffix();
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

std::optional<CopyOwner> temporary_owner(std::string_view name) {
  if (is_render_temporary_name(name)) {
    name = name.substr(0, name.rfind('.'));
  } else if (!is_own_temporary_name(name)) {
    return std::nullopt;
  }
  name.remove_suffix(1 + kHex + kTmp.size());  // ".<16 hex>.tmp"
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return owner_from_tag(name.substr(dot + 1));
}

std::optional<std::string> render_temporary_target(std::string_view name) {
  if (!is_render_temporary_name(name)) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = name.substr(dot);
  std::string_view stem = name.substr(0, dot);
  stem.remove_suffix(1 + kHex + kTmp.size());  // ".<16 hex>.tmp"
  const std::size_t tag = stem.rfind('.');
  if (tag == std::string_view::npos || !owner_from_tag(stem.substr(tag + 1))) return std::nullopt;
  return std::string(stem.substr(0, tag)) + std::string(extension);
}

bool remove_if_stale_temporary(const fs::directory_entry& entry) {
  return remove_if_abandoned(entry, RenderNames::none);
}

std::size_t sweep_stale_temporaries(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (remove_if_abandoned(*it, RenderNames::owned)) ++removed;
  }
  return removed;
}

std::size_t sweep_render_temporaries(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (remove_if_abandoned(*it, RenderNames::all)) ++removed;
    std::error_code kind;
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    std::error_code inner;
    for (fs::directory_iterator sub(it->path(), inner); !inner && sub != end; sub.increment(inner)) {
      if (remove_if_abandoned(*sub, RenderNames::all)) ++removed;
    }
  }
  return removed;
}

}  // namespace tlv
