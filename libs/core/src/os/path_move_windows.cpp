#include <windows.h>

#include <system_error>

#include "os/path_move.h"

namespace tlv::os {

std::optional<MoveFailure> path_move(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
  const DWORD code = GetLastError();
  // A virus scanner or an indexer holding a file open for a moment shows as
  // a sharing or lock violation: worth waiting for like a denied access.
  const bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
                    code == ERROR_LOCK_VIOLATION;
  return MoveFailure{std::system_category().message(static_cast<int>(code)), busy};
}

}  // namespace tlv::os
