#include "base/files.h"

#include "base/path_lock.h"
#include "base/sweep.h"
#include "base/text.h"
#include "base/unicode.h"
#include "os/file_io.h"

namespace tlv {

namespace fs = std::filesystem;

Result<std::string> read_file_bytes(const fs::path& path) {
  PathLockHold hold(path, PathLockHold::Mode::Read);
  auto bytes = os::file_read_all(path);
  if (!bytes) return fail("No se pudo leer " + path_to_utf8(path));
  return bytes;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, bool owner_only) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("No se pudo crear la carpeta " + path_to_utf8(path.parent_path()));
  }
  // A name of its own for every writer, in the target's folder, so that two
  // writers never share a temporary file and the rename stays on one volume;
  // it names this copy, so that a start knows when it is abandoned.
  fs::path temp = path;
  temp += path_from_utf8(temporary_suffix());
  TLV_TRY(os::file_create_new(temp, bytes, owner_only));
  Status replaced;
  {
    PathLockHold hold(path, PathLockHold::Mode::Replace);
    replaced = os::file_replace(temp, path);
  }
  if (!replaced) {
    std::error_code ec;
    fs::remove(temp, ec);
    return replaced;
  }
  return {};
}

Status json_write_atomic(const fs::path& path, const Json& value) {
  return write_file_atomic(path, json_indented(value));
}

std::optional<Json> json_read_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
  return json_parse(*bytes);
}

std::optional<Json> json_file_value(const fs::path& path) { return json_read_file(path); }

}  // namespace tlv
