// Library songs as records for the code that chooses music: names, genre,
// tags, credit and energy read from the sidecars.
#include <algorithm>
#include <string>
#include <system_error>

#include "base/files.h"
#include "base/music_files.h"
#include "base/text.h"
#include "base/unicode.h"
#include "music/internal.h"

namespace fs = std::filesystem;

namespace tlv::music {
namespace {

// A sidecar that gives no JSON object becomes an empty one, so callers can go straight to find()
// with no failure branch.
Json object_sidecar(const fs::path& song, std::string_view ext) {
  std::optional<Json> value = json_read_file(song_sidecar_path(song, ext), kCapDocument);
  return value && value->is_object() ? std::move(*value) : Json::object();
}

// A missing or non-string value gives an empty string. The cut comes after the trim, so leading
// blanks never use up the limit.
std::string clipped_line(const Json& object, const char* key, std::size_t limit) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return first_chars(unicode::trim(one_line(it->get<std::string>())), limit);
}

}  // namespace

namespace {

// One step over a listing of the library folder: the next song's record;
// absent at the end.
std::optional<SongRecord> song_record_read(Listing& listing) {
  // The loop header only advances past files that are not audio; a song leaves the loop by the
  // return below.
  for (; !listing.done(); listing_advance(listing)) {
    const fs::path song = listing.entry().path;
    const std::string archivo = path_to_utf8(song.filename());
    if (!audio_extension(archivo)) continue;
    SongRecord record;
    record.archivo = archivo;
    record.path = song;
    const Result<std::string> nombre = read_file_bytes(song_sidecar_path(song, "nombre"), kCapRecord);
    // The file name stands in only when the sidecar cannot be read; a blank sidecar gives an empty
    // name.
    record.nombre = std::string(unicode::trim(nombre ? *nombre : archivo));
    const Json genero = object_sidecar(song, "genero");
    const Json licencia = object_sidecar(song, "licencia");
    record.genero = clipped_line(genero, "genero", 60);
    if (const auto tags = genero.find("etiquetas"); tags != genero.end() && tags->is_array()) {
      for (const Json& tag : *tags) {
        // The limit counts tags kept, so elements that are not strings use up no place.
        if (record.etiquetas.size() == 12) break;
        if (tag.is_string()) record.etiquetas.push_back(unicode::to_lower(tag.get<std::string>()));
      }
    }
    if (const auto energy = genero.find("energia"); energy != genero.end()) {
      // is_number_integer() is also true for unsigned values, so the two kinds are told apart
      // before converting. A fraction, a string or a number above INT64_MAX leaves energia at its
      // default.
      if (energy->is_number_integer() && !energy->is_number_unsigned()) {
        record.energia = energy->get<std::int64_t>();
      } else if (energy->is_number_unsigned() &&
                 energy->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        record.energia = static_cast<std::int64_t>(energy->get<std::uint64_t>());
      }
    }
    record.credito = clipped_line(licencia, "credito", 300);
    // Advance before returning, or the next call would read this same song again.
    listing_advance(listing);
    return record;
  }
  return std::nullopt;
}

}  // namespace

std::vector<SongRecord> music_library_list() {
  std::vector<SongRecord> songs;
  Listing listing = listing_of(music_folder());
  while (auto record = song_record_read(listing)) songs.push_back(std::move(*record));
  // Stable, so songs with equal names keep the order of the listing.
  std::stable_sort(songs.begin(), songs.end(),
                   [](const SongRecord& a, const SongRecord& b) { return a.nombre < b.nombre; });
  return songs;
}

}  // namespace tlv::music
