#pragma once
// File and JSON-file helpers. State files are written whole under a unique
// temporary name in the target's folder, then renamed over the target.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "os/file_fault.h"
#include "os/utf16.h"

namespace tlv {

// UTF-8 text <-> path, the same on both targets (never the ANSI code page).
// The platform layer owns the conversion; every module names it from here.
using os::path_from_utf8;
using os::path_to_utf8;

// The most bytes that each kind of stored file can sensibly hold. A larger
// file was padded or damaged: it reads as unreadable, so that its content
// reaches no reply, no log line and no memory whole.
inline constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();
// The instance record, an installation's result, the update key file, a
// song's name and length.
inline constexpr std::size_t kCapRecord = 64 * 1024;
// The update state: its release comes from a manifest of at most 200,000 bytes.
inline constexpr std::size_t kCapUpdateState = 256 * 1024;
// The program's and the recorder's settings files.
inline constexpr std::size_t kCapSettings = 1024 * 1024;
// The program's own documents: edits, per-clip caches, song sidecars,
// network accounts, texts files.
inline constexpr std::size_t kCapDocument = 4 * 1024 * 1024;
// The recorder's sidecars and analyses of one clip.
inline constexpr std::size_t kCapRecorderFile = 16 * 1024 * 1024;

// The whole file; one over `max_bytes` is an error, and the log says once
// that it was set aside.
Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                    std::size_t max_bytes = kNoCap);
// Why nothing could be written into `folder`, for the user: the folder and
// the cause, told by the fault's kind (read-only or without permission, no
// room left, another program holding the file, a name too long); the
// system's own words only for a cause without a kind. A cause without a
// kind on a disk with next to no room left is told as no room.
std::string folder_write_text(const std::filesystem::path& folder, os::WriteFault fault,
                              std::string_view system_text);
// Why a file could not be replaced in a folder that takes new files: "otro
// programa tiene abierto el archivo {file} o está marcado como de solo
// lectura" (on Windows a file held open refuses to be replaced).
std::string file_held_text(const std::filesystem::path& file);
// "No hay espacio libre en el disco de {folder}".
std::string no_room_text(const std::filesystem::path& folder);
// True when the disk of `folder` has less than a mebibyte left.
bool folder_nearly_full(const std::filesystem::path& folder);

// Writes bytes whole: unique temporary name in the target's folder, flushed
// to the disk, renamed over the target; parents created. `owner_only` makes
// the file readable by its owner only (POSIX mode 0600). A target that is a
// symbolic link is written through it: the file it leads to is replaced (in
// its own folder), and the link stays. A failure says, in Spanish, which
// folder could not be written and why (folder_write_text), or, when the
// folder took the new bytes but the file refused to be replaced, that the
// file is held ("No se puede guardar: " and file_held_text).
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         bool owner_only = false);

// How long a save waits for another copy of the program that holds the
// turn of the same file (the cross-process lock beside it): a copy stopped
// while it holds it must not hold this copy's saves for ever. After that the
// save answers os::kLockBusy.
inline constexpr std::chrono::milliseconds kCopiesTurnWait{5000};

// JSON indented by two blanks, written atomically; parents created.
[[nodiscard]] Status json_write_atomic(const std::filesystem::path& path, const Json& value);
// One JSON value with only blanks around it; absent on any fault, a file
// over `max_bytes` included.
std::optional<Json> json_read_file(const std::filesystem::path& path,
                                  std::size_t max_bytes = kCapDocument);
std::optional<Json> json_file_value(const std::filesystem::path& path,
                                   std::size_t max_bytes = kCapDocument);

// Files of JSON lines that are only ever appended to (the exported-videos and
// publish logs). A write cut short by a crash leaves a torn last line; the
// next record starts on a line of its own, and reading skips the torn line
// alone.
//
// Appends `line` and "\n" with one write, creating the file (not its folder)
// when missing; a "\n" goes first when the file does not end in one. An
// append that fails leaves the file as it was (cut back to its length before).
[[nodiscard]] Status json_lines_append(const std::filesystem::path& path, std::string_view line);
// The values of the lines in file order: lines end at "\n" (a "\r" before
// it dropped); a line that is not valid UTF-8 or not exactly one JSON value
// (an empty or torn one) is skipped, and the lines after it still count.
std::vector<Json> json_lines_parse(std::string_view bytes);
// json_lines_parse of the file; a missing or unreadable file has no lines.
std::vector<Json> json_lines_read(const std::filesystem::path& path);

}  // namespace tlv
