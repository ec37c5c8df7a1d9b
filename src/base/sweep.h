#pragma once
// Temporary files that a crash during a save left behind. Every atomic write
// makes "<name>.<16 hex>.tmp" beside its target and renames it at once, so
// such a name older than an hour belongs to a write that never finished.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tlv {

inline constexpr std::chrono::hours kStaleTemporaryAge{1};

// True for a name of the form our atomic writes give their temporary files.
bool is_own_temporary_name(std::string_view name);
// Removes the entry when it is one of our temporary files (a plain file, not
// a folder or link) last written more than an hour ago; true when removed.
bool remove_if_stale_temporary(const std::filesystem::directory_entry& entry);
// The same for every entry of the folder and of all its sub-folders (links to
// folders are not followed); answers how many files were removed.
std::size_t sweep_stale_temporaries(const std::filesystem::path& folder);

}  // namespace tlv
