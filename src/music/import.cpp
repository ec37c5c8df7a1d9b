// A track found by the free-music search, downloaded into the library and
// credited with its licence and genre.
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/music_files.h"
#include "base/text.h"
#include "base/unicode.h"
#include "music/internal.h"
#include "net/net.h"
#include "os/system.h"

namespace tlv::music {
namespace {

// A missing member becomes null, so the licence sidecar and the reply have the same keys for every
// track.
Json copied(const Json& track, const char* key) {
  const Json* value = json_member(track, key);
  return value == nullptr ? Json() : *value;
}

// The extension a downloaded song is stored with.
std::string download_extension(const Json& track) {
  const std::string ext = unicode::to_lower(json_text_or(track, "ext", ""));
  // An extension outside this list, an empty one included, is replaced by "mp3" and so cannot put
  // arbitrary text into the file name.
  for (const char* known : {"mp3", "m4a", "aac", "wav", "ogg", "opus", "flac"}) {
    if (ext == known) return ext;
  }
  return "mp3";
}

// "titulo - artista.ext" without the characters file names cannot hold and
// without control characters, cut to 110 characters; the cut falls on the
// title and artist, so the extension always stays.
std::string download_name(const Json& track) {
  const std::string artista = json_text_or(track, "artista", "");
  const std::string raw = json_text_or(track, "titulo", "cancion") +
                          (artista.empty() ? std::string() : " - " + artista);
  const std::string ext = "." + download_extension(track);
  std::string cleaned;
  // Going byte by byte is enough for UTF-8: each byte of a multi-byte character is 0x80 or higher
  // and so matches none of the ASCII characters dropped here. "AC/DC: Live" becomes "ACDC Live".
  for (const char c : raw) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as control characters;
    // the cast keeps accented letters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos) cleaned += c;
  }
  std::size_t pos = 0;
  // n counts characters while pos counts bytes, so the cut never splits a character. With ".mp3"
  // the loop stops after 106 characters, leaving room for the 4 of the extension.
  for (std::size_t n = 0; n + ext.size() < 110 && pos < cleaned.size(); ++n) {
    utf8_decode(cleaned, pos);
  }
  return cleaned.substr(0, pos) + ext;
}

Result<std::string> download_bytes(const std::string& url) {
  // With this variable set, the url is not used and no request is made; the bytes come from
  // cancion.mp3 in the folder it names.
  if (const std::optional<std::string> fake = os::env_get("TLV_MUSICA_FAKE")) {
    Result<std::string> bytes = read_file_bytes(path_from_utf8(*fake) / "cancion.mp3");
    if (!bytes) return fail("No se pudo descargar: " + bytes.error());
    return bytes;
  }
  std::string body;
  const net::HttpReply reply = net::http_request("GET", url, {}, "", 300'000,
                                                 net::progress_continue, net::body_collect(body));
  if (!reply) return fail("No se pudo descargar: " + reply.error());
  // The body of any other status is discarded, so that an error page is not stored as a song.
  if (reply->status != 200) {
    return fail("No se pudo descargar: la librería respondió " + std::to_string(reply->status));
  }
  return body;
}

}  // namespace

// Works in steps that each depend on the one before: download, add to the library, write the
// licence, write the genre. The sidecars need the name song_add stored the song under, which can
// differ from the one asked for.
Json song_download_import(const Json& track) {
  const auto refuse = [](std::string msg) { return Json{{"ok", false}, {"msg", std::move(msg)}}; };
  const std::string audio = json_text_or(track, "audio", "");
  if (!audio.starts_with("https://")) return refuse("Esa canción no tiene enlace de descarga");
  const std::string name = download_name(track);
  Result<std::string> bytes = download_bytes(audio);
  if (!bytes) return refuse(bytes.error());
  if (bytes->size() > kMaxSongBytes) return refuse("La canción pesa más de 120 MB");

  Json added = song_add(name, *bytes);
  // A refusal by song_add goes back unchanged, with its own message, and no sidecar is written.
  if (added.value("ok", false) != true) return added;
  const std::string archivo = added.value("archivo", std::string());
  if (const std::optional<std::filesystem::path> song = music_file(archivo)) {
    const Json licence = {{"origen", copied(track, "origen")},
                          {"credito", copied(track, "credito")},
                          {"licencia", copied(track, "licencia")},
                          {"tipo", copied(track, "tipo")},
                          {"licencia_url", copied(track, "licencia_url")},
                          {"pagina", copied(track, "pagina")},
                          {"fuente", copied(track, "fuente")},
                          {"fecha", local_time_text()}};
    // A song without its licence would reach a video without its credit:
    // the reply says so.
    if (Status kept = json_write_atomic(song_sidecar_path(*song, "licencia"), licence); !kept) {
      log_line("[MÚSICA] importada sin su licencia: " + one_line(name));
      // The song stays in the library although the reply says it failed, which is why the message
      // asks the user to delete it or import it again.
      return Json{{"ok", false},
                  {"msg", "Se agregó «" + name + "» a tu música, pero no su licencia (" +
                              kept.error() + "); bórrala o impórtala de nuevo"}};
    }
    std::vector<std::string> etiquetas;
    if (const Json* tags = json_member(track, "etiquetas"); tags != nullptr && tags->is_array()) {
      for (const Json& tag : *tags) {
        // The limit counts accepted strings, so items of other types take up none of the twelve
        // places.
        if (tag.is_string() && etiquetas.size() < 12) etiquetas.push_back(tag.get<std::string>());
      }
    }
    std::string genero = json_text_or(track, "genero", "");
    // Without a genre of its own the song takes its first tag: an empty "genero" with the tags
    // "rock" and "pop" is saved as "rock".
    if (genero.empty() && !etiquetas.empty()) genero = etiquetas.front();
    // Unlike a lost licence, a lost genre is only logged and the import still succeeds, since the
    // credit does not depend on it.
    if (Status kept = song_genre_save(archivo, genero, etiquetas, 0, "busqueda"); !kept) {
      log_line("[MÚSICA] no se guardó el género de " + one_line(name) + ": " + kept.error());
    }
  }
  log_line("[MÚSICA] importada de " + one_line(json_text_or(track, "fuente", "?")) + ": " +
           one_line(name) + " (" + one_line(json_text_or(track, "licencia", "?")) + ")");
  return Json{{"ok", true},
              {"archivo", added["archivo"]},
              {"nombre", added["nombre"]},
              {"dur", added["dur"]},
              {"origen", copied(track, "origen")},
              {"credito", copied(track, "credito")}};
}

}  // namespace tlv::music
