/*
 * Writes repeatedly until the whole text is out, since one write may take only part.
 */
#include <unistd.h>

#include <cerrno>

#include "os/console.h"

namespace tlv::os {

bool write_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    // Interrupted before writing anything: retry.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tlv::os
