#include <windows.h>

#include <system_error>

#include "os/path_move.h"
#include "os/path_form.h"

namespace tlv::os {

namespace {

std::optional<MoveFailure> failure() {
  const DWORD code = GetLastError();
  // A virus scanner or an indexer holding a file open for a moment shows as
  // a sharing or lock violation: worth waiting for like a denied access.
  const bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ||
                    code == ERROR_LOCK_VIOLATION;
  const std::error_code ec(static_cast<int>(code), std::system_category());
  return MoveFailure{ec.message(), busy, write_fault(ec)};
}

}  // namespace

std::optional<MoveFailure> path_move(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (MoveFileExW(path_long_form(from).c_str(), path_long_form(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
  return failure();
}

std::optional<MoveFailure> path_move_new(const std::filesystem::path& from,
                                         const std::filesystem::path& to) {
  // A scanner or indexer holding the fresh file for a moment is waited for,
  // as the atomic writer's rename waits (file_replace): up to half a second.
  for (int attempt = 0;; ++attempt) {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses a name in use.
    if (MoveFileExW(path_long_form(from).c_str(), path_long_form(to).c_str(), 0)) return std::nullopt;
    std::optional<MoveFailure> refused = failure();
    if (!refused->access_denied || attempt >= 20) return refused;
    Sleep(25);
  }
}

}  // namespace tlv::os
