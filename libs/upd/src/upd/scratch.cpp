/*
 * Replaces a file by writing a randomly named scratch file next to it and renaming that over the
 * target, so unfinished bytes sit under another name.
 */
#include "upd/scratch.h"

#include <system_error>

#include "os/file_io.h"
#include "os/system.h"
#include "os/utf16.h"

namespace tlv::upd {

namespace fs = std::filesystem;

std::string scratch_suffix() {
  unsigned char bytes[8];
  os::secure_random(bytes, sizeof(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = ".";
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  out += ".tmp";
  return out;
}

Status write_replacing(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("No se pudo crear la carpeta " + os::path_to_utf8(path.parent_path()));
  }
  fs::path temp = path;
  // Appending to the full path keeps the scratch file in the target's folder.
  temp += os::path_from_utf8(scratch_suffix());
  TLV_TRY(os::file_create_new(temp, bytes, false));
  Status replaced = os::file_replace(temp, path);
  if (!replaced) {
    // A separate error code lets the rename's failure be returned even if this removal fails too.
    std::error_code ec;
    fs::remove(temp, ec);
  }
  return replaced;
}

}  // namespace tlv::upd
