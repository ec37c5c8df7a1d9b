#include "base/files.h"

#include <mutex>
#include <set>

#include "base/log.h"
#include "base/path_lock.h"
#include "base/sweep.h"
#include "base/text.h"
#include "base/unicode.h"
#include "os/entry_kind.h"
#include "os/file_io.h"
#include "os/link_end.h"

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
  // The turn of the file itself, which a write through a link replaces.
  PathLockHold hold(os::link_end(path), PathLockHold::Mode::Read);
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

std::string no_room_text(const fs::path& folder) {
  return "No hay espacio libre en el disco de " + path_to_utf8(folder);
}

std::string file_held_text(const fs::path& file) {
  return "otro programa tiene abierto el archivo " + path_to_utf8(file) +
         " o está marcado como de solo lectura";
}

bool folder_nearly_full(const fs::path& folder) {
  constexpr std::uintmax_t kNearlyFull = 1u << 20;
  std::error_code ec;
  const fs::space_info room = fs::space(folder, ec);
  return !ec && room.available < kNearlyFull;
}

std::string folder_write_text(const fs::path& folder, os::WriteFault fault,
                              std::string_view system_text) {
  const std::string in = "No se puede guardar en la carpeta " + path_to_utf8(folder);
  switch (fault) {
    case os::WriteFault::no_room: return no_room_text(folder);
    case os::WriteFault::read_only:
    case os::WriteFault::denied:
      return in + ": es de solo lectura o no hay permiso para escribir en ella";
    case os::WriteFault::busy:
      return in + ": otro programa tiene el archivo abierto (un antivirus o una sincronización); "
                  "inténtalo de nuevo en un momento";
    case os::WriteFault::name_too_long: return in + ": el nombre del archivo es demasiado largo";
    case os::WriteFault::missing: return in + ": la carpeta no existe";
    default:
      // Some systems say "no room" in other words (a quota): the free room
      // tells.
      if (folder_nearly_full(folder)) return no_room_text(folder);
      return in + " (" + std::string(system_text) + ")";
  }
}

Status write_file_atomic(const fs::path& link_or_file, std::string_view bytes, bool owner_only) {
  // Replacing a link would leave the linked file without the change while
  // the write answers done: the change goes where the link leads.
  const fs::path path = os::link_end(link_or_file);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(folder_write_text(folder, os::write_fault(ec), ec.message()));
  }
  // A name of its own for every writer, in the target's folder, so that two
  // writers never share a temporary file and the rename stays on one volume;
  // it names this copy, so that a start knows when it is abandoned.
  const fs::path temp = atomic_temporary_path(path);
  if (auto failure = os::file_create_new_or_fault(temp, bytes, owner_only)) {
    return fail(folder_write_text(folder, failure->fault, failure->text));
  }
  std::optional<os::WriteFailure> refused;
  {
    PathLockHold hold(path, PathLockHold::Mode::Replace);
    refused = os::file_replace_or_fault(temp, path);
  }
  if (refused) {
    std::error_code ec;
    fs::remove(temp, ec);
    // The folder took the temporary file: what refuses is the file itself,
    // unless something else (a folder) stands at its name.
    const bool held = os::entry_kind(path) == os::EntryKind::file;
    switch (refused->fault) {
      case os::WriteFault::denied:
      case os::WriteFault::read_only:
      case os::WriteFault::busy:
        if (held) return fail("No se puede guardar: " + file_held_text(path));
        [[fallthrough]];
      default: return fail(folder_write_text(folder, refused->fault, refused->text));
    }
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
