#include "base/files.h"

#include <mutex>
#include <set>

#include "base/log.h"
#include "base/path_lock.h"
#include "base/sweep.h"
#include "base/text.h"
#include "base/unicode.h"
#include "os/file_io.h"

namespace tlv {

namespace fs = std::filesystem;

namespace {

// Says once per file and process that a file was set aside for its size:
// some files are read at every request.
void log_too_large_once(const fs::path& path, std::size_t max_bytes) {
  static std::mutex lock;
  static std::set<std::string> told;
  const std::string name = path_to_utf8(path);
  {
    std::lock_guard hold(lock);
    if (told.size() >= 256) told.clear();
    if (!told.insert(name).second) return;
  }
  log_line("[ARCHIVO] " + name + " pasa de " + std::to_string(max_bytes) +
           " bytes: se ignora como dañado");
}

}  // namespace

Result<std::string> read_file_bytes(const fs::path& path, std::size_t max_bytes) {
  PathLockHold hold(path, PathLockHold::Mode::Read);
  // One byte past the cap tells a file that is too large from one that fits.
  const std::size_t limit = max_bytes == kNoCap ? kNoCap : max_bytes + 1;
  auto bytes = os::file_read_all(path, limit);
  if (!bytes) return fail("No se pudo leer " + path_to_utf8(path));
  if (bytes->size() > max_bytes) {
    log_too_large_once(path, max_bytes);
    return fail("El archivo " + path_to_utf8(path) + " es demasiado grande");
  }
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
  const fs::path temp = atomic_temporary_path(path);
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

std::optional<Json> json_read_file(const fs::path& path, std::size_t max_bytes) {
  auto bytes = read_file_bytes(path, max_bytes);
  if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
  return json_parse(*bytes);
}

std::optional<Json> json_file_value(const fs::path& path, std::size_t max_bytes) {
  return json_read_file(path, max_bytes);
}

Status json_lines_append(const fs::path& path, std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  // Appends of this process take turns, so that two records never both
  // decide on the same torn end.
  static std::mutex lock;
  std::lock_guard hold(lock);
  if (!os::file_append_line(path, bytes)) return fail("No se pudo escribir en " + path_to_utf8(path));
  return {};
}

std::vector<Json> json_lines_parse(std::string_view bytes) {
  std::vector<Json> values;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!utf8_valid(line)) continue;
    if (std::optional<Json> value = json_parse(line)) values.push_back(std::move(*value));
  }
  return values;
}

std::vector<Json> json_lines_read(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return {};
  return json_lines_parse(*bytes);
}

}  // namespace tlv
