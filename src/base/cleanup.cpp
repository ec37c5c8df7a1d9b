/*
 * Deletes through the error_code overload, so a failed removal raises no filesystem_error inside
 * ~RemovedAtEnd.
 */
#include "base/cleanup.h"

#include <system_error>

namespace tlv {

void remove_quietly(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace tlv
