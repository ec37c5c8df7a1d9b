// A clip as the clip list shows it: the catalogue's own entry with the score,
// its reasons and the facts of the clip's effective cut.
#include "catalog/catalog.h"
#include "edit/edit.h"

namespace tlv::catalog {

using namespace clips;

Json clip_summary_json(const ClipRecord& clip, const SlowMotionSettings& settings) {
  const ClipScore score = clip_score(clip);
  const edit::EffectiveEdit cut =
      edit::clip_effective_edit(clip, clip_list_duration(clip), settings);
  Json entry = clip_entry_json(clip);
  Json out = Json::object();
  for (auto& [key, value] : entry.items()) {
    if (key == "mic") {
      out["salida"] = json_seconds(round1(cut.timeline.salida));
      out["lentos"] = cut.timeline.lentos.size();
      out["editado"] = cut.edit.has_value();
    }
    out[key] = std::move(value);
    if (key == "archivado") {
      out["puntuacion"] = score.puntuacion;
      out["porque"] = score.porque;
    }
  }
  return out;
}

std::vector<ListedEntry> clip_list_entries(const std::filesystem::path& clips_root,
                                           const std::optional<std::string>& day,
                                           const SlowMotionSettings& settings) {
  return clips::clip_list_entries_with(clips_root, day, settings, clip_summary_json);
}

}  // namespace tlv::catalog
