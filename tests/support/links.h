#pragma once
// Symbolic links made by tests. On Windows the system's own call makes them;
// wine's version of that call answers done and makes nothing, so there the
// host's `ln` makes the link, started like any program (wine runs host
// programs too) in the link's folder with a target relative to it.
#include <filesystem>
#include <string>
#include <system_error>

#include "os/process.h"
#include "os/utf16.h"
#include "support/wait.h"

namespace tlv::test {

// True when the link stands at `link` afterwards; false when this system
// makes no links (a test then has nothing to show).
inline bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove(link, ec);  // one an earlier run left
  const bool folder = fs::is_directory(target, ec);
  if (folder) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  if (!ec && fs::exists(link, ec)) return true;
#ifdef _WIN32
  std::string relative = os::path_to_utf8(target.lexically_relative(link.parent_path()));
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  os::SpawnOptions ln;
  ln.program = "Z:\\bin\\ln";
  ln.args = {"-s", relative, os::path_to_utf8(link.filename())};
  ln.cwd = link.parent_path();
  // Wine gives no exit code of a host program: the link tells.
  (void)os::run_capture(ln, kToolBound);
  return fs::exists(link, ec);
#else
  return false;
#endif
}

// Removes `folder` with everything in it; links are removed, never
// followed. Wine leaves a link to a folder, or one whose end is gone, where
// it is: there the host's `rm` removes the tree.
inline void remove_tree(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
#ifdef _WIN32
  if (!fs::exists(folder, ec)) return;
  os::SpawnOptions rm;
  rm.program = "Z:\\bin\\rm";
  rm.args = {"-rf", os::path_to_utf8(folder.filename())};
  rm.cwd = folder.parent_path();
  (void)os::run_capture(rm, kToolBound);
#endif
  fs::remove_all(folder, ec);
}

}  // namespace tlv::test
