// Search results of Openverse and Jamendo turned into one kind of found
// track, with a licence class, a licence name and a credit line.
#include <cmath>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/unicode.h"
#include "clips/unicode.h"
#include "music/internal.h"

namespace tlv::music {
namespace {

// Defined further down, beside the track readers' other helpers.
std::vector<std::string> openverse_tag_words(const Json* value);
std::vector<std::string> jamendo_tag_words(const Json& musicinfo);

// The fallback stands in only when json_text finds no text under the key; a text of blanks is
// trimmed to an empty string and returned as that.
std::string trimmed_or(const Json& object, const char* key, std::string_view fallback) {
  const std::string* text = json_text(json_member(object, key));
  return text != nullptr ? std::string(unicode::trim(*text)) : std::string(fallback);
}

std::string text_or_empty(const Json& object, const char* key) {
  const std::string* text = json_text(json_member(object, key));
  return text != nullptr ? *text : std::string();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// The part after the last "/licenses/" (the whole text without one), up to
// its first "/".
std::string_view licence_code(std::string_view text) {
  static constexpr std::string_view kMarker = "/licenses/";
  // For an address ending in "/licenses/by-nc/4.0" the cut leaves "by-nc/4.0", then "by-nc". A
  // bare code such as "by-nc" has neither marker nor slash and comes back whole.
  const std::size_t at = text.rfind(kMarker);
  if (at != std::string_view::npos) text.remove_prefix(at + kMarker.size());
  return text.substr(0, text.find('/'));
}

std::size_t char_count(std::string_view text) {
  std::size_t pos = 0;
  std::size_t n = 0;
  // utf8_decode moves pos past one character per call, which is what ends this loop; the count is
  // of characters, not bytes.
  while (pos < text.size()) {
    utf8_decode(text, pos);
    ++n;
  }
  return n;
}

// Expects lower-cased text. The first match wins, so restrictions outrank attribution: "by-nc-nd"
// is "nd", "by-nc-sa" is "nc", and "by-sa" gets as far as "credito". An empty or unfamiliar code
// ends as "otra".
std::string class_of_code(std::string_view code) {
  if (contains(code, "cc0") || contains(code, "pdm") || contains(code, "publicdomain")) {
    return "libre";
  }
  if (char_count(code) == 4 && (code == "zero" || code == "mark")) return "libre";
  if (char_count(code) != 4 && contains(code, "mark")) return "libre";
  if (contains(code, "nd")) return "nd";
  if (contains(code, "nc")) return "nc";
  if (code.starts_with("by")) return "credito";
  return "otra";
}

std::string class_label(std::string_view tipo) {
  if (tipo == "libre") return "🟢 Libre uso";
  if (tipo == "nd") return "⛔ No permite modificarla";
  if (tipo == "nc") return "🔴 Solo sin fines de lucro · pide créditos";
  if (tipo == "credito") return "🟡 Pide mencionar créditos";
  return "⚪ Revisa la licencia";
}

Json duration_or_null(const Json* value, double scale) {
  if (value == nullptr || !value->is_number()) return Json();
  // Returning the member itself keeps its JSON number type, so a whole 215 stays a whole number.
  if (scale == 1) return *value;
  // Openverse items come with a scale of 1000: 183500 becomes 183.5. JSON has no form for an
  // infinite or NaN number, so such a result turns into null.
  const double seconds = value->get<double>() / scale;
  return std::isfinite(seconds) ? Json(seconds) : Json();
}

std::string replaced_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so the loop ends even when `to` contains `from`.
  // `from` must not be empty, since an empty one matches at every position.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void append_lower_strings(std::vector<std::string>& out, const Json* value) {
  if (value == nullptr || !value->is_array()) return;
  for (const Json& item : *value) {
    if (item.is_string()) out.push_back(unicode::to_lower(item.get<std::string>()));
  }
}

// The members every found track shares, in the page's order.
Json track_object(std::string id, std::string fuente, std::string origen, std::string titulo,
                  std::string artista, Json dur, std::string audio, std::string escuchar,
                  std::string pagina, std::string ext, std::string licencia, Json licencia_url,
                  const LicenceClass& clase, std::vector<std::string> etiquetas) {
  // Built before the members are filled, because the moves below leave titulo, artista, licencia
  // and pagina without a dependable value.
  const std::string credito = music_credit_line(titulo, artista, licencia, clase.tipo, pagina);
  Json track = Json::object();
  track["id"] = std::move(id);
  track["fuente"] = std::move(fuente);
  track["origen"] = std::move(origen);
  track["titulo"] = std::move(titulo);
  track["artista"] = std::move(artista);
  track["dur"] = std::move(dur);
  track["audio"] = std::move(audio);
  track["escuchar"] = std::move(escuchar);
  track["pagina"] = std::move(pagina);
  track["ext"] = std::move(ext);
  track["licencia"] = std::move(licencia);
  track["licencia_url"] = std::move(licencia_url);
  track["tipo"] = clase.tipo;
  track["tipo_texto"] = clase.label;
  track["credito"] = credito;
  track["etiquetas"] = std::move(etiquetas);
  return track;
}

Json openverse_convert(const Json& item) {
  std::string provider = "openverse";
  // "provider" wins over "source", and the plain "openverse" remains only when neither is a text.
  if (const std::string* p = json_text(json_member(item, "provider"))) {
    provider = *p;
  } else if (const std::string* s = json_text(json_member(item, "source"))) {
    provider = *s;
  }
  std::string ext = "mp3";
  if (const std::string* f = json_text(json_member(item, "filetype"));
      f != nullptr && !f->empty()) {
    ext = replaced_all(unicode::to_lower(*f), "mp32", "mp3");
  }
  const std::string license = text_or_empty(item, "license");
  std::optional<std::string_view> version;
  // The view points into the string held by item, so it is valid only as long as item is left
  // alone.
  if (const std::string* v = json_text(json_member(item, "license_version"))) version = *v;
  const Json* licence_url = json_member(item, "license_url");

  // Genres go in ahead of the tags because song_download_import takes the first word as the genre
  // when the track names none.
  std::vector<std::string> tags = openverse_tag_words(json_member(item, "genres"));
  if (const Json* list = json_member(item, "tags"); list != nullptr && list->is_array()) {
    // Counts only tags with a text name, before repeats are dropped; the genres above do not use
    // up any of the eight places.
    std::size_t taken = 0;
    for (const Json& tag : *list) {
      if (taken == 8) break;
      if (const std::string* name = json_text(json_member(tag, "name"))) {
        tags.push_back(unicode::to_lower(*name));
        ++taken;
      }
    }
  }
  std::vector<std::string> collapsed;
  // Only neighbours are compared, so order is kept and a later repeat survives: rock, rock, pop,
  // rock becomes rock, pop, rock.
  for (std::string& tag : tags) {
    if (collapsed.empty() || collapsed.back() != tag) collapsed.push_back(std::move(tag));
  }

  const std::string* id = json_text(json_member(item, "id"));
  // One address serves both download and listening. It is raised to https because
  // song_download_import refuses any other scheme.
  const std::string url = https_url(text_or_empty(item, "url"));
  return track_object(
      "ov:" + (id != nullptr ? *id : std::string()), "Openverse · " + provider, "openverse",
      trimmed_or(item, "title", "Sin título"), trimmed_or(item, "creator", "Desconocido"),
      duration_or_null(json_member(item, "duration"), 1000), url, url,
      text_or_empty(item, "foreign_landing_url"), ext, licence_display_name(license, version),
      licence_url != nullptr ? *licence_url : Json(), licence_class(license), std::move(collapsed));
}

Json jamendo_convert(const Json& item) {
  const Json* id = json_member(item, "id");
  std::string id_text = "null";
  // A string id is taken without quotes and a number is written out, so "1204" and 1204 both give
  // "jm:1204"; an item without an id gets "jm:null".
  if (id != nullptr) id_text = id->is_string() ? id->get<std::string>() : id->dump();
  const std::string download = text_or_empty(item, "audiodownload");
  // Listening prefers this stream and uses the download address only when the member is not a
  // text; an empty stream text stays empty.
  const std::string* stream = json_text(json_member(item, "audio"));
  const std::string ccurl = text_or_empty(item, "license_ccurl");

  std::vector<std::string> tags;
  // Static so that the reference below can bind to it without a copy; every lookup in the empty
  // object then finds nothing.
  static const Json kNoInfo = Json::object();
  const Json* info = json_member(item, "musicinfo");
  const Json& musicinfo = info != nullptr ? *info : kNoInfo;
  tags = jamendo_tag_words(musicinfo);
  if (const std::string* speed = json_text(json_member(musicinfo, "speed"))) {
    tags.push_back("velocidad " + *speed);
  }
  if (const std::string* vocal = json_text(json_member(musicinfo, "vocalinstrumental"));
      vocal != nullptr && *vocal == "instrumental") {
    tags.push_back("instrumental");
  }
  return track_object("jm:" + id_text, "Jamendo", "jamendo", trimmed_or(item, "name", "Sin título"),
                      trimmed_or(item, "artist_name", "Desconocido"),
                      duration_or_null(json_member(item, "duration"), 1), https_url(download),
                      https_url(stream != nullptr ? *stream : download),
                      text_or_empty(item, "shareurl"), "mp3", jamendo_licence_name(ccurl), ccurl,
                      licence_class(ccurl), std::move(tags));
}

}  // namespace

LicenceClass licence_class(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  std::string tipo;
  // Tested on the whole text, because a public-domain address carries the word outside the
  // "/licenses/" part that licence_code isolates.
  if (contains(lower, "publicdomain") || contains(lower, "cc0")) {
    tipo = "libre";
  } else {
    tipo = class_of_code(licence_code(without_trailing_slashes(lower)));
  }
  return {tipo, class_label(tipo)};
}

std::string licence_display_name(std::string_view code, std::optional<std::string_view> version) {
  const std::string c = unicode::to_lower(unicode::trim(code));
  // These two return before the version is added, so "cc0" with "1.0" is still "CC0", whereas
  // "by-nc" with "4.0" becomes "CC BY-NC 4.0".
  if (c == "cc0") return "CC0";
  if (c == "pdm") return "Dominio público";
  std::string name = "CC " + clips::utf8_upper(c);
  if (version) {
    name += ' ';
    name += *version;
  }
  return name;
}

std::string jamendo_licence_name(std::string_view address) {
  // With a closing slash left on, the last segment would be empty and the version lost.
  // "/licenses/by-nc-sa/3.0/" yields the last segment "3.0" and the code "by-nc-sa", hence "CC
  // BY-NC-SA 3.0".
  const std::string_view text = without_trailing_slashes(address);
  std::optional<std::string_view> version;
  const std::size_t slash = text.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  // A leading digit tells a version from a code: an address that ends in "/licenses/by" has "by"
  // as its last segment and gets no version.
  if (!last.empty() && last.front() >= '0' && last.front() <= '9') version = last;
  const std::string_view code = licence_code(text);
  if (code.empty()) return "Licencia Jamendo";
  return licence_display_name(code, version);
}

std::string https_url(std::string_view text) {
  if (text.starts_with("http://")) return "https://" + std::string(text.substr(7));
  return std::string(text);
}

std::string music_credit_line(std::string_view titulo, std::string_view artista,
                              std::string_view licencia, std::string_view tipo,
                              std::string_view pagina) {
  std::string line = "Música: «" + std::string(titulo) + "» de " + std::string(artista) + " (" +
                     std::string(licencia) + ")";
  // The page address is added only where the licence class is not "libre" and a page is known;
  // free tracks keep the short line.
  if (tipo != "libre" && !pagina.empty()) line += " · " + std::string(pagina);
  return line;
}

namespace {

// Lower-cased string items of an array (absent or not an array: none).
std::vector<std::string> openverse_tag_words(const Json* value) {
  std::vector<std::string> words;
  append_lower_strings(words, value);
  return words;
}

}  // namespace

namespace {

// The lower-cased "tags" of a Jamendo "musicinfo": genres, instruments, vartags.
std::vector<std::string> jamendo_tag_words(const Json& musicinfo) {
  std::vector<std::string> words;
  const Json* tags = json_member(musicinfo, "tags");
  if (tags == nullptr) return words;
  // The order matters: genres come first, and the first word can become the imported song's genre.
  for (const char* key : {"genres", "instruments", "vartags"}) {
    append_lower_strings(words, json_member(*tags, key));
  }
  return words;
}

}  // namespace

// The caller's iterator is moved, not a copy, so repeated calls walk the results; after a hit it
// stands on the next item, and after the last one it equals end.
std::optional<Json> openverse_track(Json::const_iterator& at, Json::const_iterator end) {
  for (; at != end; ++at) {
    const std::string* url = json_text(json_member(*at, "url"));
    if (url == nullptr || url->empty()) continue;
    Json track = openverse_convert(*at);
    ++at;
    return track;
  }
  return std::nullopt;
}

std::optional<Json> jamendo_track(Json::const_iterator& at, Json::const_iterator end) {
  for (; at != end; ++at) {
    const Json* allowed = json_member(*at, "audiodownload_allowed");
    // Only an explicit false excludes the item; a missing flag or one of another type lets it
    // through to the address test.
    if (allowed != nullptr && allowed->is_boolean() && !allowed->get<bool>()) continue;
    const std::string* download = json_text(json_member(*at, "audiodownload"));
    if (download == nullptr || download->empty()) continue;
    Json track = jamendo_convert(*at);
    // Stepped after the conversion, which still reads the current item, and needed because the
    // return skips the loop's own increment.
    ++at;
    return track;
  }
  return std::nullopt;
}

}  // namespace tlv::music
