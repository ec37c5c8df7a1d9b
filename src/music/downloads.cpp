// Recent audio files of the user's Downloads folder, offered as songs, and
// the import of one of them.
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/file_name.h"
#include "base/files.h"
#include "base/folders.h"
#include "music/internal.h"
#include "os/entry_kind.h"

namespace fs = std::filesystem;

namespace tlv::music {
namespace {

// 30 × 86,400 seconds times 10,000,000 ticks of 100 nanoseconds, 25,920,000,000,000 in all; the LL
// suffixes keep the product in 64 bits.
constexpr FileTicks kThirtyDays = 2'592'000LL * 10'000'000LL;

}  // namespace

// Each call returns at most one file and leaves the listing just past it, so calling again with
// the same listing continues the walk until nothing is returned.
std::optional<std::pair<FileTicks, Json>> download_entry_json(FileTicks now,
                                                              Listing& listing) {
  for (; !listing.done(); listing_advance(listing)) {
    const os::FolderEntry& entry = listing.entry();
    std::error_code ec;
    // A link is never imported (see music_from_folder), so it is not offered
    // either, whatever it points at.
    if (entry.kind != os::EntryKind::file) continue;
    const std::string nombre = path_to_utf8(entry.path.filename());
    if (!audio_extension(nombre)) continue;
    // The error_code forms keep a file that vanished or became unreadable after the listing from
    // throwing; it is merely skipped.
    const fs::file_time_type written = fs::last_write_time(entry.path, ec);
    if (ec) continue;
    const std::uintmax_t size = fs::file_size(entry.path, ec);
    if (ec) continue;
    const FileTicks ticks = file_ticks(written);
    // A file exactly thirty days old is already out, while one of exactly kMaxSongBytes is still
    // in, the same size bound music_from_folder applies.
    if (ticks <= now - kThirtyDays || size > kMaxSongBytes) continue;
    // One decimal: 5,500,000 bytes are about 5.245 MB, ten times that rounds to 52, and the result
    // is 5.2.
    const double mb = std::round(static_cast<double>(size) / 1'048'576.0 * 10.0) / 10.0;
    Json item = {{"nombre", nombre}, {"mb", mb}};
    // The return bypasses the loop's own step, so without this the next call would offer the same
    // file again.
    listing_advance(listing);
    return std::make_pair(ticks, std::move(item));
  }
  return std::nullopt;
}

Json music_from_downloads(std::string_view name) {
  return music_from_folder(downloads_folder(), name);
}

Json music_from_folder(const fs::path& folder, std::string_view name) {
  const auto refuse = [](std::string msg) { return Json{{"ok", false}, {"msg", std::move(msg)}}; };
  // Must come before the join: an absolute name would replace the folder in the path.
  if (!name_stays_in_folder(name)) {
    return refuse("Nombre no válido");
  }
  const fs::path path = folder / path_from_utf8(name);
  std::error_code ec;
  // status follows links and describes the target, so a dangling link already ends here as
  // missing.
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return refuse("Ya no está en tu carpeta Descargas.");
  // Only a file of the folder's own: a link could reach any file of the
  // machine.
  if (os::entry_kind(path) == os::EntryKind::link) {
    return refuse("Es un enlace, no un archivo de tu carpeta Descargas.");
  }
  if (ec || !fs::is_regular_file(status)) return refuse("No es un archivo de tu carpeta Descargas.");
  // The size is read first so that an oversized file is not loaded into memory.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return refuse("No se pudo leer (" + ec.message() + ")");
  if (size > kMaxSongBytes) return refuse(std::string(kSongTooLarge));
  Result<std::string> bytes = read_file_bytes(path);
  if (!bytes) return refuse("No se pudo leer (" + bytes.error() + ")");
  return song_add(name, *bytes);
}

std::string_view audio_mime(const fs::path& path) {
  const std::string name = path_to_utf8(path.filename());
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".mp3", counts as having no extension and gets the
  // default type.
  if (name == ".." || dot == std::string::npos || dot == 0) return "audio/mp4";
  const std::optional<std::string> ext = audio_extension(name);
  if (!ext) return "audio/mp4";
  if (*ext == "opus" || *ext == "ogg") return "audio/ogg";
  if (*ext == "flac") return "audio/flac";
  if (*ext == "wav") return "audio/wav";
  if (*ext == "mp3") return "audio/mpeg";
  if (*ext == "aac") return "audio/aac";
  return "audio/mp4";
}

}  // namespace tlv::music
