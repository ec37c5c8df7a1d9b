#pragma once
// The apply step of an update, run by a copy of the program in its own
// process after the program quit: the old installation moves aside into a
// backup folder, the new version moves in, and any failure puts the old files
// back. The outcome goes to "resultado.json" (read at the next start) and a
// log of its own, then the program is started again.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "os/path_move.h"
#include "os/pid_wait.h"

namespace tlv::upd {

struct ApplyRequest {
  std::filesystem::path new_path;  // the new version: a folder, or a zip package
  std::filesystem::path install;   // the installation folder
  std::string version;             // the new version's text
  std::string from;                // the replaced version's text
  std::uint32_t pid = 0;           // the program to wait for; 0: none
  bool quiet = false;              // the relaunched program gets "--no-window"
  bool no_relaunch = false;
};

// What the apply step asks of the system, replaceable so that tests can make
// the n-th move fail and see the relaunch without starting anything.
struct ApplyHooks {
  std::function<std::optional<os::MoveFailure>(const std::filesystem::path& from,
                                               const std::filesystem::path& to)>
      move;
  std::function<os::PidWait(std::uint32_t pid, std::chrono::milliseconds limit)> wait_pid;
  // Starts the program detached, in a process group of its own.
  std::function<Status(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd)>
      launch;
};
ApplyHooks apply_hooks_default();

// Never fails as such: the returned result (also written to "resultado.json")
// says how it went.
Json update_apply(const ApplyRequest& request, const ApplyHooks& hooks = apply_hooks_default());

// The names in the update folder of an installation.
std::filesystem::path apply_update_folder(const std::filesystem::path& install);

// One line "YYYY-MM-DD hh:mm:ss message" appended; dropped when the file
// cannot be opened.
void update_log(const std::filesystem::path& log, const std::string& message);

// Moves `from` to `to`, making the parents of `to` first; a denied access
// (another program holding the entry) is tried again each second, ten
// attempts in all.
Status rename_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                    const ApplyHooks& hooks);

// The entries of a folder, sorted by their UTF-8 bytes.
Result<std::vector<std::filesystem::path>> dir_names_sorted(const std::filesystem::path& folder);

// Files below a folder, counted through every subfolder; 0 for a folder that
// cannot be listed.
std::size_t file_count(const std::filesystem::path& folder);

}  // namespace tlv::upd
