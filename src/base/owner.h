#pragma once
// Which running copy of the program a temporary file or a work folder
// belongs to. A second copy starts when the first is too busy to answer the
// single-instance probe, so a start may clear only what no running copy
// owns. The owner is a process id with the process's start time, folded to
// 32 bits: a later process that got the same id is not the owner.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv {

struct CopyOwner {
  std::uint32_t pid = 0;
  std::uint32_t started = 0;
  bool operator==(const CopyOwner&) const = default;
};

// This process.
CopyOwner this_copy();
// "p<pid in decimal>-<started as 8 lower-case hex digits>", e.g. "p4312-5f3a2b1c".
std::string owner_tag(const CopyOwner& owner);
std::optional<CopyOwner> owner_from_tag(std::string_view tag);
// True while the owner's process runs.
bool owner_running(const CopyOwner& owner);

// A job's work folder, "trabajo/<slug of the key>.<this copy's tag>" in the
// data folder: two copies working on the same key never share one.
std::filesystem::path job_work_folder(std::string_view key);

// A work folder names its owners by empty files ".copia.<tag>" inside it.
// Creates the folder with its parents and marks it as this copy's; errors
// are ignored (an unmarked folder is kept while it is new).
void work_folder_claim(const std::filesystem::path& folder);
// The owners that the folder's marks name.
std::vector<CopyOwner> work_folder_owners(const std::filesystem::path& folder);

}  // namespace tlv
