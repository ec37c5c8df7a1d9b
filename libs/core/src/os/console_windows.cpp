#include <windows.h>

#include "os/console.h"

namespace tlv::os {

bool write_stdout(std::string_view bytes) {
  // The C runtime's stdout of a windowed program may not be connected even
  // when a handle was inherited; the process's own standard handle is.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace tlv::os
