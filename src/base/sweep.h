#pragma once
// Temporary files that a crash left behind. Every atomic write makes
// "<name>.<owner tag>.<16 hex>.tmp" beside its target and renames it at once;
// ffmpeg writes "<stem>.<owner tag>.<16 hex>.tmp<extension>" beside its
// output (it picks the container from the last extension) and the program
// renames it when the run succeeded. The owner tag names the running copy
// that made it (base/owner.h); names from older builds have none.
//
// A temporary is abandoned when the copy it names no longer runs: a second
// copy may run beside the first, and what the first is writing stays. A
// name that names no copy is never removed: it may be the user's own file.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/owner.h"
#include "os/folder_list.h"

namespace tlv {

inline constexpr std::chrono::hours kStaleTemporaryAge{1};

// True when a leftover of `owner` (absent: of no known copy) last written
// at `written` is no running copy's any more.
bool leftover_abandoned(const std::optional<CopyOwner>& owner,
                        std::filesystem::file_time_type written);

// ".<this copy's tag>.<16 hex>.tmp", fresh for every call: what an atomic
// write appends to its target's name.
std::string temporary_suffix();
// True for a name of the form our atomic writes give their temporary files.
bool is_own_temporary_name(std::string_view name);
// Where an atomic write puts `target`'s bytes first: "<name>" and
// temporary_suffix(), fresh for every call. As for a render's temporary, a
// long name is cut and marked with its digest ("<cut name>~<8 hex>" and the
// suffix), so the temporary fits wherever the target's name fits.
std::filesystem::path atomic_temporary_path(const std::filesystem::path& target);

// Where ffmpeg writes `output` until it has succeeded: the same folder,
// "<stem>.<this copy's tag>.<16 hex>.tmp<extension>", fresh for every call.
// Its name is never longer than the output's once that one is long (over
// kRenderTemporaryRoom bytes): the stem is then cut and marked with a digest
// of the output's name, "<cut stem>~<8 hex>.<tag>.<16 hex>.tmp<extension>",
// so it fits wherever the output's name fits.
std::filesystem::path render_temporary_path(const std::filesystem::path& output);
inline constexpr std::size_t kRenderTemporaryRoom = 100;
// `name`, then `tail`, when together they have at most `room` bytes; else
// the head of `name` cut to fit, "~" and the 8 hex digits of the digest of
// `whole` (the name it stands for), then `tail`: at most `room` bytes, never
// cut inside a UTF-8 sequence. Two long names of one head stay apart.
std::string name_fitted(std::string_view name, std::string_view tail, std::size_t room,
                        std::string_view whole);
// `name` when it has at most `room` bytes; else its head cut to fit, then
// "~" and the 8 hex digits of its digest, `room` bytes in all.
std::string name_cut_to(std::string_view name, std::size_t room);
// True for a name of that form.
bool is_render_temporary_name(std::string_view name);

// The copy that a temporary name of either form names; absent for other
// names and for temporaries of older builds.
std::optional<CopyOwner> temporary_owner(std::string_view name);
// The file name a render temporary that names its copy stands for
// ("<stem><extension>"; for a cut one "<cut stem>~<8 hex><extension>");
// absent for other names.
std::optional<std::string> render_temporary_target(std::string_view name);
// True when the render temporary named `name` (of a copy it names) holds the
// file name `target`, in either form.
bool render_temporary_holds(std::string_view name, std::string_view target);

// Removes the entry when it is an atomic write's temporary file (a plain
// file, not a folder or link) naming its copy, and abandoned; true when
// removed. Beside the
// recorder's clips only this form is ours.
bool remove_if_stale_temporary(const os::FolderEntry& entry);
// Removes the abandoned temporaries in the folder and in all its
// sub-folders (links to folders are not followed): an atomic write's and
// ffmpeg's, each naming its copy; answers how many files were removed.
std::size_t sweep_stale_temporaries(const std::filesystem::path& folder);
// The abandoned temporaries of both forms in the folder and its direct
// sub-folders only: the output folder and its day folders, whose other
// files are the user's.
std::size_t sweep_render_temporaries(const std::filesystem::path& folder);

}  // namespace tlv
