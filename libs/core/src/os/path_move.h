#pragma once
// Moving one file or folder to another name on the same volume, with the
// failure kind that a caller may retry: another program holding the entry.
#include <filesystem>
#include <optional>
#include <string>

namespace tlv::os {

struct MoveFailure {
  std::string text;           // the system's own words
  bool access_denied = false;  // permission denied; on Windows also a sharing or lock violation
};

// Renames `from` to `to`; an existing file at `to` is replaced. Absent on
// success.
std::optional<MoveFailure> path_move(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

}  // namespace tlv::os
