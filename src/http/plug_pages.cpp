// Settings view, output-folder files, music listing, open action and the
// manual, as the routes reach them.
#include "base/files.h"
#include "handlers/handlers.h"
#include "http/plugs.h"
#include "manual/manual.h"
#include "musica/musica.h"

namespace tlv::http::plug {

// Connects the routes to the handlers, musica and manual modules. Several calls pass straight
// through; others convert between filesystem paths and the UTF-8 text that handlers works with, or
// join two listings into one reply.
std::optional<Json> settings_json() { return handlers::settings_json(); }
Json settings_save(const Json& body) { return handlers::settings_save(body); }
std::optional<std::filesystem::path> path_in_output(const std::string& text) {
  // The path is built from the text that the handler returns, not from the text given. It goes
  // through path_from_utf8 because Windows would read a plain narrow string in its own code page.
  const std::optional<std::string> accepted = handlers::path_in_output(text);
  if (!accepted) return std::nullopt;
  return path_from_utf8(*accepted);
}
std::optional<Json> publish_texts(const std::filesystem::path& video, const std::string& red) {
  return handlers::publish_texts(path_to_utf8(video), red);
}
Json clip_archive(const std::string& id, bool on) {
  // An unknown id does not stop the call: the handler then gets the id and the flag, but no video
  // path.
  const std::optional<Clip> clip = clip_by_id(id);
  return handlers::clip_archive(id, clip ? std::optional(clip->video) : std::nullopt, on);
}
std::optional<Json> music_listing() {
  return Json{{"canciones", musica::music_songs_json()},
              {"descargas", musica::downloads_audio_json()}};
}
Json music_from_downloads(const std::string& name) { return musica::music_from_downloads(name); }
std::string audio_mime(const std::filesystem::path& path) {
  return std::string(musica::audio_mime(path));
}
Json open_action(const Json& body) { return handlers::open_action(body); }
std::optional<Json> manual_json(const std::string& lang) { return manual::manual_json(lang); }
std::optional<std::string> manual_print_page(const std::string& lang) {
  return manual::manual_print_page(lang);
}

}  // namespace tlv::http::plug
