// Clip catalogue and edits, as the routes reach them. Until the catalogue
// exists no clip can be found, so every clip route answers its not-found
// reply and the lists are empty.
#include "http/plugs.h"

namespace tlv::http::plug {

std::optional<Clip> clip_by_id(const std::string&) { return std::nullopt; }
bool clip_id_valid(const std::string&) { return false; }
std::vector<std::string> day_list(const std::filesystem::path&) { return {}; }
std::vector<Clip> clip_list(const std::filesystem::path&, const std::optional<std::string>&) {
  return {};
}
void clip_prescan_start() {}
Json clip_summary_json(const Clip& clip, const SlowMotion&) { return Json{{"id", clip.id}}; }
Json clip_detail_json(const Clip& clip, double, const SlowMotion&) { return Json{{"id", clip.id}}; }
double clip_duration(const Clip& clip) {
  return clip.kill_seconds.empty() ? 15.0 : clip.kill_seconds.back() + 5.0;
}
MicSource clip_mic_source(const Clip&) { return {}; }
std::string kill_streak_caption(const Clip&) { return "Jugada en Warzone"; }
Status edit_save(const Clip&, const Json&, double, const SlowMotion&) { return fail(kNotYet); }
void edit_delete(const std::string&) {}

}  // namespace tlv::http::plug
