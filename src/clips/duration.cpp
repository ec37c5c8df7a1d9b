// The length of a clip for the detail and the edit routes: recorded, probed,
// or guessed from its kills; and the cheaper guess the clip list makes.
#include <cmath>

#include "clips/clips.h"
#include "ffmpeg/ffmpeg.h"

namespace tlv::clips {
namespace {

bool usable(double seconds) { return std::isfinite(seconds) && seconds > 0; }

}  // namespace

double clip_duration(const ClipRecord& clip) {
  // A length that is not positive would give the cut a window whose end lies
  // before its start; such a value falls through to the next rule.
  if (clip.duracion && usable(*clip.duracion)) return *clip.duracion;
  if (auto probe = ffmpeg::media_probe(clip.path); probe && usable(probe->duration)) {
    return probe->duration;
  }
  if (!clip.kills.empty()) return clip.kills.back().segundo + 5.0;
  return 15.0;
}

double clip_list_duration(const ClipRecord& clip) {
  // A recorded length that is zero, negative or not finite (a damaged
  // sidecar) is no length; the estimate from the kills takes over.
  if (clip.duracion && std::isfinite(*clip.duracion) && *clip.duracion > 0) return *clip.duracion;
  if (!clip.kills.empty()) return clip.kills.back().segundo + 5.0;
  return 15.0;
}

}  // namespace tlv::clips
