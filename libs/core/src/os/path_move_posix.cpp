#include <stdio.h>

#include <cerrno>
#include <system_error>

#include "os/path_move.h"

namespace tlv::os {

std::optional<MoveFailure> path_move(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  const int code = errno;
  return MoveFailure{std::error_code(code, std::generic_category()).message(),
                     code == EACCES || code == EPERM};
}

}  // namespace tlv::os
