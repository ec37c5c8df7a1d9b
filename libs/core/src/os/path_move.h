#pragma once
// Moving one file or folder to another name on the same volume, with the
// failure kind that a caller may retry: another program holding the entry.
#include <filesystem>
#include <optional>
#include <string>

#include "os/file_fault.h"

namespace tlv::os {

struct MoveFailure {
  std::string text;           // the system's own words
  bool access_denied = false;  // permission denied; on Windows also a sharing or lock violation
  WriteFault fault = WriteFault::other;  // WriteFault::exists: something is at `to`
};

// Renames `from` to `to`; an existing file at `to` is replaced. Absent on
// success.
std::optional<MoveFailure> path_move(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// Renames `from` to `to` only while nothing exists at `to`: an entry that
// appears there meanwhile is never replaced (its failure says
// WriteFault::exists). On Windows a file that another program holds for a
// moment (a virus scanner, an indexer) is retried for up to half a second,
// as file_replace does. Absent on success.
std::optional<MoveFailure> path_move_new(const std::filesystem::path& from,
                                         const std::filesystem::path& to);

}  // namespace tlv::os
