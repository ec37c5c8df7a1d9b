// The library folder, the audio-type test, sidecars and the listing shown by
// the page.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "base/folders.h"
#include "base/music_files.h"
#include "base/text.h"
#include "base/unicode.h"
#include "music/internal.h"

namespace fs = std::filesystem;

namespace tlv::music {

std::optional<std::string> audio_extension(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || file_name == "..") return std::nullopt;
  std::string ext(file_name.substr(dot + 1));
  if (!utf8_valid(ext)) return std::nullopt;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::string_view kTypes[] = {"mp3", "m4a", "aac",  "wav",
                                                "ogg", "wma", "opus", "flac"};
  if (std::find(std::begin(kTypes), std::end(kTypes), ext) == std::end(kTypes)) {
    return std::nullopt;
  }
  return ext;
}

FileTicks file_ticks(fs::file_time_type time) {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  return std::chrono::duration_cast<Ticks>(time.time_since_epoch()).count();
}

namespace {

FileTicks file_ticks_now() { return file_ticks(fs::file_time_type::clock::now()); }

}  // namespace

namespace {

Json json_sidecar(const fs::path& song, std::string_view ext) {
  std::optional<Json> value = json_read_file(song_sidecar_path(song, ext), kCapDocument);
  return value && value->is_object() ? std::move(*value) : Json::object();
}

Json member_or_null(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

std::optional<double> parse_number(std::string_view text) {
  text = unicode::trim(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The duration from the ".dur" sidecar, else measured and cached there.
// After one probe of a listing hung, the others of that listing are not
// started (a hanging ffprobe hangs for every song): their lengths are
// measured on a later listing.
double cached_duration(const fs::path& song, bool& probe_hung) {
  const fs::path dur_path = song_sidecar_path(song, "dur");
  if (Result<std::string> text = read_file_bytes(dur_path, kCapRecord)) {
    if (std::optional<double> value = parse_number(*text)) return *value;
  }
  if (probe_hung) return 0;
  const AudioLength measured = audio_length(song);
  probe_hung = measured.timed_out;
  const double seconds = measured.seconds;
  // 0 is what a missing or failing ffprobe gives: cached, it would stay
  // until someone removed the file. Only a measured length is kept.
  if (std::isfinite(seconds) && seconds > 0) {
    write_told("la duración de las canciones", write_file_atomic(dur_path, three_decimals(seconds)));
  }
  return seconds;
}

}  // namespace

Listing listing_of(const fs::path& folder) {
  auto listed = os::folder_list(folder);
  return Listing{listed ? std::move(*listed) : std::vector<os::FolderEntry>{}};
}

void listing_advance(Listing& listing) { ++listing.next; }

namespace {

// One step over a listing of the library folder: the next song's last-write
// time and its item for the page; absent at the end.
std::optional<std::pair<FileTicks, Json>> music_library_json(Listing& listing, bool& probe_hung) {
  for (; !listing.done(); listing_advance(listing)) {
    const fs::path song = listing.entry().path;
    const std::string archivo = path_to_utf8(song.filename());
    if (!audio_extension(archivo)) continue;
    std::error_code time_ec;
    const fs::file_time_type written = fs::last_write_time(song, time_ec);
    if (time_ec) continue;

    Result<std::string> nombre_text = read_file_bytes(song_sidecar_path(song, "nombre"), kCapRecord);
    const std::string nombre(unicode::trim(nombre_text ? *nombre_text : archivo));
    const double dur = cached_duration(song, probe_hung);
    const Json licencia = json_sidecar(song, "licencia");
    const Json genero = json_sidecar(song, "genero");
    Json item = {{"archivo", archivo},
                 {"nombre", nombre},
                 {"dur", std::isfinite(dur) ? Json(dur) : Json()},
                 {"origen", member_or_null(licencia, "origen")},
                 {"credito", member_or_null(licencia, "credito")},
                 {"genero", member_or_null(genero, "genero")}};
    listing_advance(listing);
    return std::make_pair(file_ticks(written), std::move(item));
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Stable newest-first order of (time, item) pairs, cut to `limit` items.
Json newest_first(std::vector<std::pair<FileTicks, Json>> items, std::size_t limit) {
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  Json out = Json::array();
  for (std::size_t i = 0; i < items.size() && i < limit; ++i)
    out.push_back(std::move(items[i].second));
  return out;
}

}  // namespace

Json music_songs_json() {
  Listing listing = listing_of(music_folder());
  std::vector<std::pair<FileTicks, Json>> items;
  bool probe_hung = false;
  while (auto item = music_library_json(listing, probe_hung)) items.push_back(std::move(*item));
  const std::size_t all = items.size();
  return newest_first(std::move(items), all);
}

Json downloads_audio_json() { return downloads_audio_json_in(downloads_folder()); }

Json downloads_audio_json_in(const fs::path& folder) {
  const FileTicks now = file_ticks_now();
  Listing listing = listing_of(folder);
  std::vector<std::pair<FileTicks, Json>> items;
  while (auto item = download_entry_json(now, listing)) items.push_back(std::move(*item));
  return newest_first(std::move(items), 15);
}

}  // namespace tlv::music
