#pragma once
// Where each segment of a render meets the one before it, decided once from
// the segments as the plan's line shows them (shown_segments). The render's
// graph, the processes that make a slow stretch apart (whole or in chunks)
// and RIFE's picks all read these records, so they agree on every seam. The
// times are distances from the segment's own first moment: the same on the
// clip's time line and on one read from a seek.
#include <optional>
#include <vector>

#include "ffmpeg/options.h"
#include "ffmpeg/segments.h"

namespace tlv::ffmpeg {

// How far before its first moment a segment at normal speed reads the clip:
// the frame on screen there may have started before it. A slow stretch
// that ends further back than this before a segment is cut from it.
inline constexpr double kNormalReadBefore = 0.1;

// A slow stretch run into from normal speed without a cut. Normal speed's
// last frame is the clip's last frame up to `normal_until` before the
// stretch's first moment (its last moment, and what counts as on screen
// then). The stretch's first frame is a frame of the clip as it is: the
// one on screen at its first moment, or, where that is the frame normal
// speed ended on, the clip's next frame when it comes within the stretch's
// first step (so no picture is shown twice and the stretch's next frame,
// made a step later, still lies after it). Only where no frame comes
// there is the first frame one the filler makes at its moment. (Only from
// clips whose gap between frames is known, and with a filler.)
struct FromNormal {
  double normal_until = 0;
};

// A normal segment after a slow stretch: the stretch's last frame shows
// the moment `last_before` before the segment's first moment; `window`,
// the stretches' copy window (slow_copy_window; 0 without a filler).
struct AfterSlow {
  double last_before = 0;
  double window = 0;
};

struct SegmentSeam {
  std::optional<FromNormal> from_normal;  // slow segments only
  std::optional<AfterSlow> after_slow;    // normal segments only
};

// One record per segment of `shown`, in order. `frame_gap`: the clip's
// longest gap between frames when known; `mode`, the slow frames' filler.
std::vector<SegmentSeam> segment_seams(const std::vector<RenderSegment>& shown,
                                       std::optional<double> frame_gap, SlowFrameMode mode);

}  // namespace tlv::ffmpeg
