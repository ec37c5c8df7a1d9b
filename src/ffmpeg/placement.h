#pragma once
// Where the plan's time line puts each segment of a render on the output's
// frames at 60 fps. The line runs through the segments one after another,
// each lasting (end - start) / speed (of a clip of known length, only what
// the clip holds). A segment's frames run from the frame nearest to where
// the line puts its start up to the one nearest to its end: the rounding is
// carried from segment to segment instead of piling up, so the whole lasts
// the plan's length within half a frame and every moment lies within half a
// frame of its place on the line.
#include <vector>

#include "ffmpeg/segments.h"

namespace tlv::ffmpeg {

struct SegmentPlace {
  long long first = 0;   // its first frame, counted from the output's start
  long long frames = 1;  // how many (at least one)
  // Frame j of the segment shows the clip at shows_from + j x speed / 60:
  // the moment the line puts at that frame's time.
  double shows_from = 0;
};
// One place per segment, in order; `clip_seconds` unknown when not above 0.
std::vector<SegmentPlace> segment_places(const std::vector<RenderSegment>& segments,
                                         double clip_seconds);

// The output's frames over all segments.
long long placed_frames(const std::vector<SegmentPlace>& places);

// Each segment as its frames show the clip: from the moment its first frame
// shows, for as long as its frames last at its speed. The processes that
// make a slow segment's picture apart (motion interpolation, RIFE) are
// given these, so their frames are the ones the line puts there.
std::vector<RenderSegment> shown_segments(const std::vector<RenderSegment>& segments,
                                          double clip_seconds);

}  // namespace tlv::ffmpeg
