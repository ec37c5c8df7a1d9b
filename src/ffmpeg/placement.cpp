#include "ffmpeg/placement.h"

#include <algorithm>
#include <cmath>

namespace tlv::ffmpeg {
namespace {

double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// The nearest frame to a time on the line. Taken to a millionth of a frame
// first: the same segments shifted by a seek (the render reads the clip from
// a seek on, the processes that make its slow parts from theirs) round the
// same way where a time falls halfway between two frames.
long long nearest_frame(double seconds) {
  const double frames = std::min(std::max(seconds * 60, 0.0), 1e12);
  return std::llround(std::round(frames * 1e6) / 1e6);
}

}  // namespace

std::vector<SegmentPlace> segment_places(const std::vector<RenderSegment>& segments,
                                         double clip_seconds) {
  const bool known = std::isfinite(clip_seconds) && clip_seconds > 0;
  std::vector<SegmentPlace> places;
  double line = 0;     // where the line puts the segment's start
  long long next = 0;  // the frame it starts on
  for (const RenderSegment& segment : segments) {
    const double a = finite_or(segment.a, 0);
    double b = finite_or(segment.b, 0);
    if (known) b = std::min(b, clip_seconds);
    double v = finite_or(segment.velocidad, 1);
    if (!(v > 0)) v = 1;
    SegmentPlace place;
    place.first = next;
    // The segment's first frame comes up to half a frame before or after
    // where the line puts its start; the moment it shows moves with it, at
    // the segment's speed.
    const double late = static_cast<double>(next) / 60 - line;
    place.shows_from = a + late * v;
    line += std::max(0.0, b - a) / v;
    place.frames = std::max(1LL, nearest_frame(line) - next);
    next += place.frames;
    places.push_back(place);
  }
  return places;
}

long long placed_frames(const std::vector<SegmentPlace>& places) {
  return places.empty() ? 0 : places.back().first + places.back().frames;
}

std::vector<RenderSegment> shown_segments(const std::vector<RenderSegment>& segments,
                                          double clip_seconds) {
  const std::vector<SegmentPlace> places = segment_places(segments, clip_seconds);
  std::vector<RenderSegment> shown;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    double v = finite_or(segments[i].velocidad, 1);
    if (!(v > 0)) v = 1;
    const double from = places[i].shows_from;
    shown.push_back({from, from + static_cast<double>(places[i].frames) * v / 60,
                     segments[i].velocidad});
  }
  return shown;
}

}  // namespace tlv::ffmpeg
