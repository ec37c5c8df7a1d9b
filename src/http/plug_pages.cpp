// Settings view, output-folder files, music listing, open action and the
// manual, as the routes reach them.
#include "http/plugs.h"

namespace tlv::http::plug {

std::optional<Json> settings_json() { return std::nullopt; }
Json settings_save(const Json&) { return not_yet_reply(); }
std::optional<std::filesystem::path> path_in_output(const std::string&) { return std::nullopt; }
std::optional<Json> publish_texts(const std::filesystem::path&, const std::string&) {
  return std::nullopt;
}
Json clip_archive(const std::string&, bool) { return not_yet_reply(); }
std::optional<Json> music_listing() { return std::nullopt; }
Json music_from_downloads(const std::string&) { return not_yet_reply(); }
std::string audio_mime(const std::filesystem::path&) { return "application/octet-stream"; }
Json open_action(const Json&) { return not_yet_reply(); }
std::optional<Json> manual_json(const std::string&) { return std::nullopt; }
std::optional<std::string> manual_print_page(const std::string&) { return std::nullopt; }

}  // namespace tlv::http::plug
