// A clip as the clip list shows it: the catalogue's own entry with the score,
// its reasons and the facts of the clip's effective cut.
#include <cmath>

#include "clips/clips.h"
#include "edit/edit.h"

namespace tlv::clips {

double clip_list_duration(const ClipRecord& clip) {
  // A recorded length that is zero, negative or not finite (a damaged
  // sidecar) is no length; the estimate from the kills takes over.
  if (clip.duracion && std::isfinite(*clip.duracion) && *clip.duracion > 0) return *clip.duracion;
  if (!clip.kills.empty()) return clip.kills.back().segundo + 5.0;
  return 15.0;
}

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

}  // namespace tlv::clips
