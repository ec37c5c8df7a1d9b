// Songs of the library as records: what the listening job, the director and
// the music choice read of each song.
#include <algorithm>
#include <limits>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "base/unicode.h"
#include "musica/internal.h"
#include "musica/musica.h"

namespace fs = std::filesystem;

namespace tlv::musica {
namespace {

// Decodes and re-encodes one character at a time; decode_next moves `pos`, which is what ends the
// loop.
std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();)
    unicode::append_utf8(out, unicode::decode_next(bytes, pos));
  return out;
}

// Counts decoded characters, not bytes, so a multi-byte one is never split: the first 6 of
// "canción" are "canció", 7 bytes. Shorter text is returned whole.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) unicode::decode_next(text, pos);
  return std::string(text.substr(0, pos));
}

// One line, trimmed, cut to `count` characters.
std::string clean_text(const Json& object, const char* key, std::size_t count) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return first_chars(unicode::trim(one_line(it->get_ref<const std::string&>())), count);
}

// An empty object stands for a sidecar that is missing or holds something else, so lookups simply
// find nothing.
Json object_sidecar(const fs::path& song, std::string_view ext) {
  std::optional<Json> value = json_read_file(sidecar_path(song, ext));
  return value && value->is_object() ? std::move(*value) : Json::object();
}

}  // namespace

// Leaves the listing already past the entry it returns, so repeated calls walk the folder once. It
// looks at the name alone; song_record_read checks the file type.
std::optional<fs::directory_entry> next_audio_entry(fs::directory_iterator& listing) {
  for (; listing != fs::directory_iterator(); listing_advance(listing)) {
    // A copy, because advancing the iterator invalidates a reference to its current entry.
    const fs::directory_entry entry = *listing;
    if (!audio_extension(path_to_utf8(entry.path().filename()))) continue;
    listing_advance(listing);
    return entry;
  }
  return std::nullopt;
}

std::optional<SongRecord> song_record_read(fs::directory_iterator& listing) {
  std::optional<fs::directory_entry> entry;
  // Only regular files are songs: a folder named like one is passed over.
  while ((entry = next_audio_entry(listing))) {
    std::error_code ec;
    // An entry whose type cannot be read is passed over like a folder, without an exception.
    if (entry->is_regular_file(ec) && !ec) break;
  }
  // Empty here means the listing ran out before a regular file was found.
  if (!entry) return std::nullopt;
  SongRecord song;
  song.path = entry->path();
  // `archivo` is re-encoded text and may differ from the name on disk, so file access goes through
  // `path`.
  song.archivo = lossy(path_to_utf8(song.path.filename()));
  Result<std::string> nombre = read_file_bytes(sidecar_path(song.path, "nombre"));
  // Only a failed read falls back to the file name; a blank sidecar leaves the name empty.
  song.nombre = std::string(unicode::trim(nombre ? *nombre : song.archivo));

  const Json genre = object_sidecar(song.path, "genero");
  song.genero = clean_text(genre, "genero", 60);
  if (const auto tags = genre.find("etiquetas"); tags != genre.end() && tags->is_array()) {
    for (const Json& tag : *tags) {
      // Checked before each element, so the list stops at 12 strings; other kinds of element are
      // skipped uncounted.
      if (song.etiquetas.size() == 12) break;
      if (tag.is_string())
        song.etiquetas.push_back(unicode::to_lower(tag.get_ref<const std::string&>()));
    }
  }
  if (const auto energy = genre.find("energia"); energy != genre.end()) {
    // Signed and unsigned integers are taken apart so that a value above the int64 maximum is
    // ignored instead of wrapping to a negative one. Zero then remains, the mark for not known.
    if (energy->is_number_integer() && !energy->is_number_unsigned()) {
      song.energia = energy->get<std::int64_t>();
    } else if (energy->is_number_unsigned() &&
               energy->get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      song.energia = static_cast<std::int64_t>(energy->get<std::uint64_t>());
    }
  }
  song.credito = clean_text(object_sidecar(song.path, "licencia"), "credito", 300);
  return song;
}

std::vector<SongRecord> music_library_list() {
  std::vector<SongRecord> out;
  std::error_code ec;
  // With an error code, a folder that is missing or cannot be opened gives an empty list rather
  // than an exception.
  fs::directory_iterator listing(library_folder(), ec);
  if (ec) return out;
  while (auto song = song_record_read(listing)) out.push_back(std::move(*song));
  // Equal names keep the folder's order among themselves.
  std::stable_sort(out.begin(), out.end(),
                   [](const SongRecord& x, const SongRecord& y) { return x.nombre < y.nombre; });
  return out;
}

}  // namespace tlv::musica
