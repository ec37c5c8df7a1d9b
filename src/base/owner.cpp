/*
 * Identifies a running copy by process id and folded start time, and carries that identity in file
 * and folder names. Tags are written into work folder names and marks, parsed back from them, and
 * compared with the process that holds the id now. Writing and parsing must stay exact inverses,
 * since a mark that does not parse names no owner.
 */
#include "base/owner.h"

#include <charconv>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/leftovers.h"
#include "base/sweep.h"
#include "base/text.h"
#include "os/file_io.h"
#include "os/folder_list.h"
#include "os/system.h"

namespace tlv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarkPrefix = ".copia.";

// Mixes both halves into 32 bits: 0x0000000100000002 becomes 3. Stored and fresh stamps must go
// through the same fold to compare equal.
std::uint32_t folded(std::uint64_t stamp) {
  return static_cast<std::uint32_t>(stamp ^ (stamp >> 32));
}

}  // namespace

// Worked out once per process, so every tag it writes is the same; a start stamp that cannot be
// read counts as 0.
CopyOwner this_copy() {
  static const CopyOwner self = [] {
    const std::uint32_t pid = os::current_process_id();
    return CopyOwner{pid, folded(os::process_start_stamp(pid).value_or(0))};
  }();
  return self;
}

std::string owner_tag(const CopyOwner& owner) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "p" + std::to_string(owner.pid) + "-";
  // Highest digit first, always eight: 0x2a is written "0000002a".
  for (int shift = 28; shift >= 0; shift -= 4) tag += kHex[(owner.started >> shift) & 0xf];
  return tag;
}

namespace {
// Room for the key's part of a work folder's name, in bytes.
constexpr std::size_t kWorkSlugRoom = 120;
}  // namespace

// The tag is added after the cut, so a long key cannot push it out of the name.
fs::path job_work_folder(std::string_view key) {
  // A long key (a long clip name) is cut and marked with its digest, so the
  // folder's name always fits the disk.
  return data_dir() / path_from_utf8(std::string(kWorkRootName)) /
         path_from_utf8(name_cut_to(file_slug(key), kWorkSlugRoom) + "." + owner_tag(this_copy()));
}

std::optional<CopyOwner> owner_from_tag(std::string_view tag) {
  const std::size_t dash = tag.find('-');
  if (tag.size() < 2 || tag[0] != 'p' || dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = tag.substr(1, dash - 1);
  const std::string_view started = tag.substr(dash + 1);
  // Ten digits hold the largest 32-bit id, 4294967295; a larger ten-digit number fails in
  // from_chars below.
  if (pid.empty() || pid.size() > 10 || started.size() != 8) return std::nullopt;
  for (char c : started) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  CopyOwner owner;
  auto [pid_end, pid_error] = std::from_chars(pid.data(), pid.data() + pid.size(), owner.pid);
  auto [started_end, started_error] =
      std::from_chars(started.data(), started.data() + started.size(), owner.started, 16);
  if (pid_error != std::errc() || pid_end != pid.data() + pid.size() ||
      started_error != std::errc() || started_end != started.data() + started.size()) {
    return std::nullopt;
  }
  // For example "p007-0000002a" parses as id 7, is written back as "p7-0000002a" and is refused.
  if (owner_tag(owner) != tag) return std::nullopt;  // one spelling only: no "+" or leading zeros
  return owner;
}

bool owner_running(const CopyOwner& owner) {
  // Answers for this copy without asking the system, so it holds even when its own start stamp
  // could not be read.
  if (owner == this_copy()) return true;
  const auto stamp = os::process_start_stamp(owner.pid);
  return stamp && folded(*stamp) == owner.started;
}

void work_folder_claim(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  const fs::path mark = folder / path_from_utf8(std::string(kMarkPrefix) + owner_tag(this_copy()));
  (void)os::file_create_new(mark, "", false);
}

std::vector<CopyOwner> work_folder_owners(const fs::path& folder) {
  std::vector<CopyOwner> owners;
  const auto listed = os::folder_list(folder);
  if (!listed) return owners;
  for (const os::FolderEntry& entry : *listed) {
    const std::string name = path_to_utf8(entry.path.filename());
    if (!name.starts_with(kMarkPrefix)) continue;
    // A mark with a malformed tag is skipped. If no mark parses, or the folder cannot be listed,
    // the empty result leaves the sweep to judge by age.
    if (auto owner = owner_from_tag(std::string_view(name).substr(kMarkPrefix.size()))) {
      owners.push_back(*owner);
    }
  }
  return owners;
}

}  // namespace tlv
