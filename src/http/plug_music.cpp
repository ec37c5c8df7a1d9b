// Music library, as the routes reach it.
#include "http/plugs.h"

namespace tlv::http::plug {

std::optional<std::filesystem::path> music_file(const std::string&) { return std::nullopt; }
Json song_add(const std::string&, const std::string&) { return not_yet_reply(); }
Json music_search(const std::string&, bool) { return not_yet_reply(); }
Json song_download_import(const Json&) { return not_yet_reply(); }
bool song_genre_save(const std::string&, const std::string&) { return false; }

}  // namespace tlv::http::plug
