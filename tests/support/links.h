#pragma once
// Symbolic links made by tests. On Windows the system's own call makes them;
// wine's version of that call answers done and makes nothing, so there the
// host's `ln` makes the link, started like any program (wine runs host
// programs too) in the link's folder with a target relative to it.
#include <filesystem>
#include <string>
#include <system_error>

#include "os/entry_kind.h"
#include "os/process.h"
#include "os/utf16.h"
#include "support/wait.h"

namespace tlv::test {

#ifdef _WIN32
// How long a host program started under wine gets to show its result. `ln`
// and `rm` on a test's few files take milliseconds; the bound only keeps a
// system that makes no links from waiting for ever.
inline constexpr std::chrono::seconds kHostToolBound{60};
#endif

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
  // Wine neither waits for a host program nor gives its exit code: the
  // link tells, once `ln` has made it.
  (void)os::run_capture(ln, kToolBound);
  return wait_until([&] { return fs::exists(link, ec); }, kHostToolBound);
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
  // `rm` may still be at work when wine answers; the library's own removal
  // must not run beside it (it follows links and loops on one it cannot
  // remove), so it only ever sees what `rm` could not take.
  if (wait_until([&] { return os::entry_kind(folder) == os::EntryKind::missing; },
                 kHostToolBound)) {
    return;
  }
#endif
  fs::remove_all(folder, ec);
}

}  // namespace tlv::test
