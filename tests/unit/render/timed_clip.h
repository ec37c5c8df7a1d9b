#pragma once
// Clips whose picture tells its own time: a soft bar at x = 23.5 + pace (t -
// origin) on a picture of the face's size (100 px/s on 320x180 unless told),
// placed by each frame's own timestamp, and the moment each frame of a video
// shows, read back from the bar.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media_fixture.h"

namespace render_test {

struct ClipKind {
  const char* name;
  const char* rate;  // ffmpeg's frame rate; the variable rate is made from 60
  bool variable;
};

// The rates the read-back tests make their clips at.
inline constexpr ClipKind k60{"60", "60", false}, k5994{"59.94", "60000/1001", false},
    k30{"30", "30", false}, k2997{"29.97", "30000/1001", false}, k24{"24", "24", false},
    kVariable{"variable", "60", true};

// A click every quarter second, 4 ms long: each one's onset is a moment of
// the clip to find in the output.
inline constexpr double kBeepEvery = 0.25;
inline constexpr const char* kBeeps = "0.8*lt(mod(t,0.25),0.004)";

// The picture's size and its bar's pace in pixels a second. The clip's own
// frames read to a tenth of a millisecond at either pace; a frame the
// filler makes shows the bar moved by whole pixels, about a pixel off, so
// it reads to some 10 ms at the plain pace and 3 ms at the fast one. The
// fast bar moves 5 px a sixtieth (10 a frame of a 30 fps clip, well within
// the filler's motion search) and shows about 0.9 s.
struct ClipFace {
  int width = 320;
  int height = 180;
  double pace = 100;
};
inline constexpr ClipFace kFastFace{320, 180, 300};

inline std::string tool_output(const std::vector<std::string>& args) {
  tlv::os::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = args;
  auto r = tlv::os::run_capture(o, tlv::test::kToolBound);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  return r ? r->out : std::string();
}

// How the sound lies on the clip's time line, as recorders write it: from
// the picture's start, or starting `late` seconds after it, or with its
// timestamps jumping over `gap` seconds from `gap_at` (buffers dropped: no
// sound there, and what follows keeps its own time). The gap's ends lie on
// whole hundredths of a second.
struct SoundLayout {
  double late = 0;
  double gap_at = 0, gap = 0;
};

// A clip of `seconds` whose bar shows the moments from `origin` to about
// origin + (width - 47) / pace (2.9 s at the plain face; before them it is
// off the picture), with the sound `sound` (an aevalsrc expression of t,
// the clip's time) laid as `layout` says.
inline fs::path make_moment_clip(const fs::path& out, const ClipKind& kind, double seconds,
                                 double origin, const std::string& sound,
                                 const ClipFace& face = {}, const SoundLayout& layout = {}) {
  const std::string length = std::to_string(seconds);
  const std::string picture = "color=c=black:s=" + std::to_string(face.width) + "x" +
                              std::to_string(face.height) + ":r=" + kind.rate + ":d=" + length;
  std::string filters = "format=yuv420p,geq=lum='16+50*max(0,4-abs(X-23.5-" +
                        std::to_string(face.pace) + "*(T-" + std::to_string(origin) +
                        ")))':cb=128:cr=128";
  // Uneven gaps of one, two and three sixtieths, the frames keeping their
  // own times.
  if (kind.variable) filters = "select='not(eq(mod(n,6),1)+eq(mod(n,6),3)+eq(mod(n,6),4))'," + filters;
  // Frames of a hundredth of a second: the gap drops whole frames, whose
  // followers keep their timestamps (and so do the encoder's packets).
  std::string sound_filters = "anull";
  if (layout.late > 0) sound_filters = "atrim=start=" + std::to_string(layout.late);
  if (layout.gap > 0) {
    sound_filters = "aselect='lt(t," + std::to_string(layout.gap_at - 0.001) + ")+gte(t," +
                    std::to_string(layout.gap_at + layout.gap - 0.001) + ")'";
  }
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
          "aevalsrc='" + sound + "':s=48000:n=480:d=" + length, "-vf", filters, "-af",
          sound_filters, "-fps_mode", kind.variable ? "vfr" : "cfr", "-c:v", "libx264", "-preset",
          "ultrafast", "-crf", "12", "-g", "30", "-c:a", "aac", "-b:a", "192k", "-shortest",
          out.string()});
  return out;
}

// The clip's moment each frame of a video shows, read from the bar of a
// clip with the face `face` (the video may be that picture scaled); -1 where
// no bar shows.
inline std::vector<double> shown_moments(const fs::path& video, double origin = 0,
                                         const ClipFace& face = {}) {
  const auto width = static_cast<std::size_t>(face.width);
  const std::string bytes = tool_output(
      {"-hide_banner", "-v", "error", "-i", video.string(), "-vf",
       "scale=" + std::to_string(width) + ":1:flags=area,format=gray", "-f", "rawvideo", "-"});
  std::vector<double> moments;
  for (std::size_t at = 0; at + width <= bytes.size(); at += width) {
    double weight = 0, sum = 0;
    for (std::size_t x = 0; x < width; ++x) {
      const double w = std::max(0, static_cast<unsigned char>(bytes[at + x]) - 24);
      weight += w;
      sum += w * static_cast<double>(x);
    }
    moments.push_back(weight > 0 ? origin + (sum / weight - 23.5) / face.pace : -1);
  }
  return moments;
}

// The output times at which the video's sound rises above half the clicks'
// level after a quiet twentieth of a second.
inline std::vector<double> onsets(const fs::path& video) {
  const std::string bytes =
      tool_output({"-hide_banner", "-v", "error", "-i", video.string(), "-map", "0:a", "-ac", "1",
                   "-ar", "48000", "-f", "f32le", "-"});
  std::vector<float> sound(bytes.size() / sizeof(float));
  std::memcpy(sound.data(), bytes.data(), sound.size() * sizeof(float));
  std::vector<double> found;
  std::size_t quiet = 0;
  for (std::size_t k = 0; k < sound.size(); ++k) {
    if (std::abs(sound[k]) >= 0.4f) {
      if (quiet >= 2400) found.push_back(static_cast<double>(k) / 48000);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return found;
}

}  // namespace render_test
