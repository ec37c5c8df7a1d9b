#include "ffmpeg/seams.h"

#include <algorithm>
#include <cmath>

#include "ffmpeg/stretch.h"

namespace tlv::ffmpeg {
namespace {

double speed_of(const RenderSegment& s) {
  const double v = std::isfinite(s.velocidad) ? s.velocidad : 1;
  return v > 0 ? v : 1;
}
bool slow(double speed) { return speed < 0.999; }

}  // namespace

std::vector<SegmentSeam> segment_seams(const std::vector<RenderSegment>& shown,
                                       std::optional<double> frame_gap, SlowFrameMode mode) {
  const double window = slow_copy_window(mode, frame_gap);
  std::vector<SegmentSeam> seams(shown.size());
  for (std::size_t i = 1; i < shown.size(); ++i) {
    const double before = speed_of(shown[i - 1]), v = speed_of(shown[i]);
    if (slow(before) == slow(v)) continue;
    // The moment the segment before shows on its last frame: one step
    // before where its frames end. Further back than normal speed reads:
    // a cut between the two, nothing to meet.
    const double last = shown[i - 1].b - before / 60;
    const double a = shown[i].a;
    if (last < a - kNormalReadBefore) continue;
    if (slow(before)) {
      // Without a filler a stretch's frames are the clip's own, repeated:
      // normal speed reads from just past its last moment.
      seams[i].after_slow = window > 0 ? AfterSlow{a - last, window}
                                       : AfterSlow{a - last - kOnScreenSlack, 0};
      continue;
    }
    // Without a filler a stretch makes no frame: it repeats the clip's own
    // frames from its first moment on, as normal speed does. Where the
    // clip's gap is not known the stretch is made whole, its first frame
    // the one made at its moment.
    if (!(window > 0) || !known_frame_gap(frame_gap) || last > a) continue;
    // Normal speed's last frame as its own chain takes it: after a stretch
    // with a filler it runs from one of its steps past that stretch's last
    // frame, and counts a frame within the copy window as on screen.
    double until = last + kOnScreenSlack;
    if (const auto& after = seams[i - 1].after_slow; after && after->window > 0) {
      const double late = std::max(0.0, before / 60 - after->last_before);
      until = last + late + std::max(kOnScreenSlack, after->window);
    }
    seams[i].from_normal = FromNormal{a - until};
  }
  return seams;
}

}  // namespace tlv::ffmpeg
