// Music library, as the routes reach it.
#include "http/plugs.h"
#include "musica/musica.h"

namespace tlv::http::plug {

// Passes the routes' music calls on to the musica module. song_genre_save also fills in the
// arguments that the routes do not supply, so each genre saved through here carries the same "tu"
// mark.
std::optional<std::filesystem::path> music_file(const std::string& name) {
  return musica::music_file(name);
}
Json song_add(const std::string& name, const std::string& bytes) {
  return musica::song_add(name, bytes);
}
Json music_search(const std::string& text, bool ia) { return musica::music_search(text, ia); }
Json song_download_import(const Json& track) { return musica::song_download_import(track); }
bool song_genre_save(const std::string& file, const std::string& genre) {
  return musica::song_genre_save(file, genre, {}, 0, "tu");
}

}  // namespace tlv::http::plug
