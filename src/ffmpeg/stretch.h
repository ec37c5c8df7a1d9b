#pragma once
// The arithmetic of one slow stretch's picture: which frames it makes, which
// moments of the clip they show and which part of the clip it reads for
// them. The render's graph, the processes that make a stretch's picture
// apart (whole or in chunks) and RIFE's extraction all take their times
// from here, so they agree frame for frame.
#include <optional>
#include <string>

#include "ffmpeg/options.h"
#include "ffmpeg/seams.h"

namespace tlv::ffmpeg {

// A stretch of a slow segment's interpolated picture, in the segment's own
// output frames at 60 fps: from `first` up to `end` (not included), or to
// the segment's end.
struct OpticalChunk {
  long long first = 0;
  std::optional<long long> end;
};

// Seconds read at the slowed pace before the moment a stretch's first frame
// shows, where the clip's frame gap is unknown: the frame on screen then
// lies within them for clips of 29.97 frames a second and more. A clip with
// a longer gap there shows its first frame after the start for those few
// frames. Where the gap is known, one gap is read (and as much past the
// last moment shown): every moment read at the slowed pace costs the filler
// frames that are cut away.
inline constexpr double kSlowLead = 0.035;
// Seconds read past the frame after the last moment shown (squeezed, see
// kSlowSqueeze) where the clip's frame gap is unknown: the filler looks one
// frame further than the pair it fills between. With the gap known, one gap
// is read.
inline constexpr double kSlowFollow = 0.05;
// Every stretch reads this much of the clip before its first moment
// (squeezed, see kSlowSqueeze), and at least kHistoryFrames frames where
// the gap between frames is known; every chunk of it made apart reads from
// that same place. The motion search carries its vectors from frame to
// frame, so each chunk then starts its frames with the vectors one run has
// there.
inline constexpr double kChunkHistory = 0.1;
inline constexpr int kHistoryFrames = 8;
// What is read outside the slowed pace (a chunk's history, the frames after
// the stretch) passes at this share of the clip's pace: the filler searches
// their motion, which carries on to the frames kept, but fills next to no
// frames between them.
inline constexpr double kSlowSqueeze = 1.0 / 50;
// The most output time the squeezed frames on one side take up: less than
// a frame at 60 fps.
inline constexpr double kSqueezedSpan = 0.008;
// A frame of the clip that lies this close to the moment an output frame
// shows (on the clip's time line) is put on that output frame's very time,
// and the filler hands it on as it is instead of interpolating next to it:
// within a sixth of the step of a stretch at 0.35 from 60 fps, and well
// within how far the filler's own frames lie from their moments (its
// motion moves a picture by whole pixels).
inline constexpr double kSlowCopyWithin = 0.0009;
// Copies of the clip's last frame put after what a stretch reads: where it
// reaches the clip's end, the filler, which makes frames only up to the
// last but one it is given, then reaches the last frame, and the stretch
// holds it for the time it still has to fill. Elsewhere they come after
// frames that are cut away.
inline constexpr int kSlowEndCopies = 2;
// One tick of the time base the chains time frames in (AVTB, microseconds):
// a frame put this early on an output frame's time is handed on as it is by
// the filler; a cut this late keeps a frame lying on its very end.
inline constexpr double kTick = 0.000001;
// Two rates count as different only past this ratio: timestamps rounded to
// a clip's time base make equal ones differ a little.
inline constexpr double kClearlySlower = 1.001;

// How close a frame of the clip may lie to the moment a stretch's frame
// shows and still be that frame as it is, not one made next to it: the
// motion filler's kSlowCopyWithin; blending (framerate) hands on a frame
// within a sixteenth of the gap to its neighbour, its own threshold (the
// gap as the probe knows it, else a sixtieth); without a filler frames are
// only repeated, and nothing is made (0). Where a stretch runs into normal
// speed, a frame of the clip that close to its last moment is the frame it
// ends on (see the render's normal-speed chain).
double slow_copy_window(SlowFrameMode mode, std::optional<double> frame_gap);

// Output frame j of a stretch from `start` at `speed` shows the clip at
// start + j x speed / 60, whatever frames the clip has; the filler makes
// each at exactly that moment from the clip's frames around it.
struct SlowStretchTimes {
  double start = 0, end = 0, speed = 1;  // on the clip as the process reads it
  double lead = kSlowLead;               // read at the slowed pace either side
  long long frames = 1;                  // the stretch's frames at 60 fps
  long long first = 0, stop = 1;         // the frames this process makes: [first, stop)
  double shows_first = 0;                // the moment frame `first` shows
  double shows_last = 0;                 // the moment frame stop - 1 shows
  // Read at the slowed pace from `slowed_from` (at or before the frame on
  // screen at shows_first) to `slowed_to` (past the frame after
  // shows_last); before them the history from `history_from`, after
  // them up to `read_to`, both squeezed together (kSlowSqueeze).
  double slowed_from = 0, slowed_to = 0, history_from = 0, read_to = 0;
  // A stretch run into from normal speed starts on a frame of the clip (see
  // FromNormal): the last one read up to `on_screen_until` after normal
  // speed's last frame (the last read up to `normal_until`), or else the
  // first after it read before `first_within`; it lies up to a gap of the
  // clip behind its place. Its next frames
  // then show the clip's next frames, one an output frame, for as long as
  // they lie behind the line (at most `catch_up` of them); from there the
  // stretch keeps its moments. Without that, its second frame, made a whole
  // step after its first moment, could lie nearer the clip's frame after
  // the next one than the next one itself, which was then never shown.
  // 0: no catch-up (the clip's frames come faster than the stretch's steps,
  // or its gap is not known, or this process makes none of those frames).
  long long catch_up = 0;
  double on_screen_until = 0, normal_until = 0, first_within = 0;
};
// The clip's longest gap between frames as far as it can be trusted: absent
// when the probe does not know it or gives one past a fifth of a second.
std::optional<double> known_frame_gap(std::optional<double> frame_gap);

// `frame_gap`: the clip's longest gap between frames, when known;
// `from_normal`: the stretch is run into from normal speed without a cut,
// its first frame being a frame of the clip (see `catch_up`).
SlowStretchTimes slow_stretch_times(double start, double end, double speed, long long frames,
                                    const OpticalChunk& chunk,
                                    std::optional<double> frame_gap = std::nullopt,
                                    std::optional<FromNormal> from_normal = std::nullopt);

// What normal speed counts as on screen at a moment: a frame up to this
// long after it (times rounded in the clip's own time base).
inline constexpr double kOnScreenSlack = 0.0005;

// The filler of `mode` as a filter to append (",minterpolate=…",
// ",framerate=…"), empty without one: it makes frames on the 60 fps grid
// from frames at any times, and hands on as it is a frame given at or just
// before a time it makes.
std::string slow_picture_filler(SlowFrameMode mode);

// The filter chain that makes those frames from the shaped clip: trimmed to
// what it reads, the clip's last frame copied after it, every frame timed at
// its slowed moment (those outside the slowed part squeezed together),
// filled to 60 fps by the filler of `mode`, cut to the frames [first, stop)
// on the 1/60 s grid of the stretch's own start, and timed from 0.
std::string slow_picture_chain(const SlowStretchTimes& times, SlowFrameMode mode);

}  // namespace tlv::ffmpeg
