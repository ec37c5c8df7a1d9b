#include <windows.h>

#include <optional>

#include "os/final_path.h"
#include "os/link_end.h"
#include "os/path_form.h"
#include "os/reparse_windows.h"

namespace tlv::os {

namespace {

bool same_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::filesystem::path link_end(const std::filesystem::path& path) {
  // An entry that exists: the system's own name for it has every link
  // resolved. It names the path's own place unless a link stands there (the
  // name of the folder it is in, with its name after it); wine's links to
  // host files say so only this way.
  if (const std::optional<std::filesystem::path> end = final_path(path)) {
    const std::optional<std::filesystem::path> folder =
        path.has_parent_path() ? final_path(path.parent_path()) : std::nullopt;
    if (folder && same_name(*folder / path.filename(), *end)) return path;
    return *end;
  }
  // A link whose end does not exist yet: read where each link points.
  std::filesystem::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    const std::optional<std::filesystem::path> next = reparse_link_target(at);
    if (!next) return at;
    at = path_is_absolute(*next) ? *next : at.parent_path() / *next;
  }
  return at;
}

}  // namespace tlv::os
