#include "ffmpeg/stretch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tlv::ffmpeg {
namespace {

std::string fixed6(double x) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", x);
  return buffer;
}

}  // namespace

std::string slow_picture_filler(SlowFrameMode mode) {
  switch (mode) {
    case SlowFrameMode::no:
      return "";
    case SlowFrameMode::mezcla:
      return ",framerate=fps=60";
    case SlowFrameMode::optico:
    case SlowFrameMode::ia:
      return ",minterpolate=fps=60:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1";
  }
  return "";
}

std::optional<double> known_frame_gap(std::optional<double> frame_gap) {
  if (frame_gap && *frame_gap > 0 && *frame_gap <= 0.2) return frame_gap;
  return std::nullopt;
}

double slow_copy_window(SlowFrameMode mode, std::optional<double> frame_gap) {
  switch (mode) {
    case SlowFrameMode::no:
      return 0;
    case SlowFrameMode::mezcla:
      return known_frame_gap(frame_gap).value_or(1.0 / 60) / 16;
    case SlowFrameMode::optico:
    case SlowFrameMode::ia:
      return kSlowCopyWithin;
  }
  return 0;
}

SlowStretchTimes slow_stretch_times(double start, double end, double speed, long long frames,
                                    const OpticalChunk& chunk, std::optional<double> frame_gap,
                                    std::optional<FromNormal> from_normal) {
  SlowStretchTimes t;
  // A known gap, with a margin for timestamps rounded to the clip's time
  // base.
  const std::optional<double> gap = known_frame_gap(frame_gap);
  const bool gap_known = gap.has_value();
  if (gap_known) t.lead = *gap * 1.02 + 1e-4;
  t.start = start;
  t.end = end;
  t.speed = speed > 0 ? speed : 1;
  t.frames = std::max(1LL, frames);
  t.first = std::clamp<long long>(chunk.first, 0, t.frames - 1);
  t.stop = chunk.end ? std::clamp<long long>(*chunk.end, t.first + 1, t.frames) : t.frames;
  const double step = t.speed / 60;  // of the clip, per frame
  t.shows_first = start + static_cast<double>(t.first) * step;
  t.shows_last = start + static_cast<double>(t.stop - 1) * step;
  t.slowed_from = std::max(0.0, t.shows_first - t.lead);
  // The catch-up after normal speed: the clip's frame on screen at the
  // first moment lies p (under a gap) before it, and the clip's frame n
  // after it is behind the line while n x (gap - step) < p, so for fewer
  // than gap / (gap - step) frames. It shapes the frames made up to where
  // the clip's frame after the last of those lies on the line (the filler
  // fills between the two); a process making frames from past there has
  // none of it. One that has reads the stretch at the slowed pace from its
  // first moment, so every frame of the catch-up is placed as the whole
  // stretch's one run places it.
  if (from_normal && gap_known && *gap > step * kClearlySlower) {
    const long long most = static_cast<long long>(std::ceil(*gap / (*gap - step)));
    const long long shaped =
        static_cast<long long>(std::ceil(static_cast<double>(most + 1) * *gap / step)) + 1;
    if (t.first <= shaped) {
      t.catch_up = most;
      t.on_screen_until = start + kOnScreenSlack;
      t.normal_until = start - from_normal->normal_until;
      t.first_within = start + step;
      t.slowed_from = std::max(0.0, start - t.lead);
    }
  }
  // The frame at or after the last moment shown lies within the lead of it.
  t.slowed_to = t.shows_last + t.lead;
  // Every chunk reads from where the whole stretch starts reading: the
  // motion search then goes through the very frames one run goes through,
  // and gives each chunk's frames the vectors one run has there (in flat
  // parts of a picture a vector is kept from frame to frame for as long as
  // nothing contradicts it, so no shorter history is sure to agree).
  const double history = std::max(kChunkHistory, gap_known ? kHistoryFrames * t.lead : 0.0);
  t.history_from = std::max(0.0, start - t.lead - history);
  // The filler makes the frames up to a frame of the clip once it is given
  // the one after it, and nothing it is given later changes them: reading
  // one gap further (squeezed) is enough.
  t.read_to = t.slowed_to + (gap_known ? t.lead : kSlowFollow);
  return t;
}

std::string slow_picture_chain(const SlowStretchTimes& t, SlowFrameMode mode) {
  const std::string start = fixed6(t.start), speed = fixed6(t.speed);
  const std::string from = fixed6(t.slowed_from), to = fixed6(t.slowed_to);
  // Each frame's moment on the stretch's own time line: (T - start) /
  // speed between slowed_from and slowed_to, squeezed on either side,
  // joined without a gap. The filler's motion search does not look at the
  // times, so the frames kept are the same wherever the others sit.
  // However long the history, it fills at most about one frame.
  const double squeezed = std::max(t.slowed_from - t.history_from, t.read_to - t.slowed_to);
  const std::string squeeze =
      fixed6(squeezed > 0 ? std::min(kSlowSqueeze, kSqueezedSpan / squeezed) : kSlowSqueeze);
  std::string place = "(T-" + start + ")/" + speed;
  if (mode == SlowFrameMode::optico || mode == SlowFrameMode::ia) {
    // On the slowed part, a frame of the clip within kSlowCopyWithin of an
    // output frame's moment goes on that frame's time, a microsecond early
    // (rounded to the time base, then never after it): the motion filler
    // copies a frame it is given at or just before a time it makes.
    const std::string sixtieths = "((" + place + ")*60)";
    const std::string near = "round" + sixtieths;
    place = "if(lt(abs(" + sixtieths + "-" + near + ")," + fixed6(kSlowCopyWithin * 60 / t.speed) +
            ")," + near + "/60-" + fixed6(kTick) + "," + place + ")";
  }
  place = "if(gt(T," + to + "),(" + to + "-" + start + ")/" + speed + "+(T-" + to + ")*" + squeeze +
          "," + place + ")";
  if (t.history_from < t.slowed_from) {
    place = "if(lt(T," + from + "),(" + from + "-" + start + ")/" + speed + "+(T-" + from + ")*" +
            squeeze + "," + place + ")";
  }
  if (t.catch_up > 0) {
    // Variable 1 counts the frames read since the stretch's first frame
    // (frames come in order): a frame up to on_screen_until resets it, as
    // does the first one after normal speed's last (up to normal_until)
    // where it comes before first_within; variable 2 tells whether a frame
    // past normal speed's last was read. Frame n of them goes on output
    // frame n, a tick early as a copied frame, while that is after its
    // place on the line and n is within the catch-up; the filler hands it
    // on as it is.
    const std::string n = "ld(1)";
    const std::string slot = "(" + n + "/60-" + fixed6(kTick) + ")";
    const std::string first = "lte(T," + fixed6(t.on_screen_until) + ")+eq(ld(2),0)*lt(T," +
                              fixed6(t.first_within) + ")";
    place = "if(lte(T," + fixed6(t.normal_until) + "),st(1,0);st(2,0);" + place + ",if(" + first +
            ",st(1,0);st(2,1);" + place + ",st(2,1);st(1," + n + "+1);if(lte(" + n + "," +
            std::to_string(t.catch_up) + ")*gt(" + slot + ",(T-" + start + ")/" + speed + ")," +
            slot + "," + place + ")))";
  }
  std::string chain = "trim=start=" + fixed6(t.history_from) + ":end=" + fixed6(t.read_to);
  chain += ",tpad=stop=" + std::to_string(kSlowEndCopies) + ":stop_mode=clone";
  // Microseconds: every frame keeps its exact moment, so the filler makes
  // each output frame at the very moment it shows, evenly spaced.
  chain += ",settb=AVTB,setpts='round((" + place + ")/TB)'";
  chain += slow_picture_filler(mode);
  chain += ",fps=60:start_time=" + fixed6(static_cast<double>(t.first) / 60) +
           ",tpad=stop=-1:stop_mode=clone,trim=end_frame=" + std::to_string(t.stop - t.first) +
           ",setpts=PTS-STARTPTS";
  return chain;
}

}  // namespace tlv::ffmpeg
