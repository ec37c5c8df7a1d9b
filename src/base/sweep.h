#pragma once
// Temporary files that a crash left behind. Every atomic write makes
// "<name>.<16 hex>.tmp" beside its target and renames it at once, so such a
// name older than an hour belongs to a write that never finished. A render
// writes "<stem>.<16 hex>.tmp.<extension>" beside its output (ffmpeg picks
// the container from the last extension) and renames it on success; no
// render runs before start-up ends, so any such name then is a dead one.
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

// Where a render writes `output` until it has succeeded: the same folder,
// "<stem>.<16 hex>.tmp<extension>", a fresh name for every call.
std::filesystem::path render_temporary_path(const std::filesystem::path& output);
// True for a name of that form.
bool is_render_temporary_name(std::string_view name);
// Removes every render temporary (a plain file, not a link) in the folder
// and in its direct sub-folders, whatever its age; answers how many.
std::size_t sweep_render_temporaries(const std::filesystem::path& folder);

}  // namespace tlv
