// Slow motion read back from the finished video: clips whose picture tells
// its own time (a soft bar at x = 23.5 + 100 t) and whose sound carries a
// tone over the slowed stretch and a beep inside it, at the frame rates
// recordings come in. What is measured: how many frames of the stretch
// repeat the one before, whether its end holds still, where the beep falls
// against the frame that shows its moment, and how long the slowed sound
// lasts against its picture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "exporting/exporting.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/graph.h"
#include "media_fixture.h"
#include "render_once.h"
#include "timed_clip.h"

using namespace render_test;
using namespace tlv;
using namespace tlv::exporting;

namespace {

constexpr double kFrame = 1.0 / 60;

// The stretch that is slowed, the beep inside it, and the clip around them.
constexpr double kSlowFrom = 1.013, kSlowTo = 1.813, kSpeed = 0.35, kBeep = 1.4;

// A 320x180 clip of 3 s: the bar moves 100 px a second, placed by each
// frame's own timestamp; a quiet 440 Hz tone sounds exactly over the slowed
// stretch and a loud 2 kHz beep of 40 ms starts at kBeep.
fs::path make_timed_clip(const fs::path& dir, const ClipKind& kind) {
  char sound[256];
  std::snprintf(sound, sizeof sound,
                "0.25*between(t,%.3f,%.3f)*sin(2*PI*440*t)+0.7*between(t,%.3f,%.3f)*"
                "sin(2*PI*2000*t)",
                kSlowFrom, kSlowTo, kBeep, kBeep + 0.04);
  return make_moment_clip(dir / (std::string("reloj_") + kind.name + ".mp4"), kind, 3, 0, sound);
}

// The video's sound, mono, 48 kHz.
std::vector<float> sound_of(const fs::path& video) {
  const std::string bytes =
      tool_output({"-hide_banner", "-v", "error", "-i", video.string(), "-map", "0:a", "-ac", "1",
                   "-ar", "48000", "-f", "f32le", "-"});
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Seconds of the first 1 ms block at or after `from` whose peak reaches
// `level`, and of the end of the last one; -1 when none does.
std::pair<double, double> loud_span(const std::vector<float>& sound, double level, double from) {
  double first = -1, last = -1;
  for (std::size_t at = static_cast<std::size_t>(std::max(0.0, from) * 48000);
       at + 48 <= sound.size(); at += 48) {
    float peak = 0;
    for (std::size_t k = at; k < at + 48; ++k) peak = std::max(peak, std::abs(sound[k]));
    if (peak >= level) {
      if (first < 0) first = at / 48000.0;
      last = (at + 48) / 48000.0;
    }
  }
  return {first, last};
}

struct Reading {
  std::size_t stretch_frames = 0;  // frames showing a moment of the slowed stretch
  std::size_t unchanged = 0;       // of them, frames that show what the one before showed
  std::size_t frozen_end = 0;      // unchanged frames at its end
  double pace = 0;                 // the clip's seconds per output second, fitted
  double start = 0, end = 0;       // output seconds where the stretch's moments begin and end
  double beep_frame = 0;           // output seconds of the frame that shows the beep's moment
  double beep = -1;                // output seconds the beep starts
  double tone_start = -1, tone_end = -1;
  double video_seconds = 0, audio_seconds = 0;
};

Reading read_back(const fs::path& video) {
  Reading r;
  const std::vector<double> moments = shown_moments(video);
  // The stretch's frames, by the moments they show; a repeat moves the bar
  // by less than a tenth of the 0.58 px a sixtieth of slow motion moves it.
  std::vector<std::size_t> inside;
  for (std::size_t j = 0; j < moments.size(); ++j) {
    if (moments[j] >= kSlowFrom + 0.004 && moments[j] < kSlowTo - 0.002) inside.push_back(j);
  }
  r.stretch_frames = inside.size();
  for (std::size_t k = 1; k < inside.size(); ++k) {
    if (std::abs(moments[inside[k]] - moments[inside[k] - 1]) < 0.0006) ++r.unchanged;
  }
  for (std::size_t k = inside.size(); k > 1; --k) {
    if (std::abs(moments[inside[k - 1]] - moments[inside[k - 1] - 1]) >= 0.0006) break;
    ++r.frozen_end;
  }
  // A straight line through the middle of the stretch: moment = a + pace x t.
  double n = 0, st = 0, sm = 0, stt = 0, stm = 0;
  for (std::size_t j : inside) {
    if (moments[j] < kSlowFrom + 0.1 || moments[j] > kSlowTo - 0.1) continue;
    const double t = j * kFrame;
    n += 1;
    st += t;
    sm += moments[j];
    stt += t * t;
    stm += t * moments[j];
  }
  if (n >= 2) {
    r.pace = (n * stm - st * sm) / (n * stt - st * st);
    const double a = (sm - r.pace * st) / n;
    r.start = (kSlowFrom - a) / r.pace;
    r.end = (kSlowTo - a) / r.pace;
    r.beep_frame = (kBeep - a) / r.pace;
  }
  const std::vector<float> sound = sound_of(video);
  r.beep = loud_span(sound, 0.45, 0).first;
  const auto tone = loud_span(sound, 0.1, r.start - 0.3);
  r.tone_start = tone.first;
  r.tone_end = tone.second;
  const StreamFacts facts = probe_output(video);
  r.video_seconds = facts.video_seconds;
  r.audio_seconds = facts.audio_seconds;
  return r;
}

std::string describe(const Reading& r) {
  std::ostringstream s;
  s << r.stretch_frames << " stretch frames, " << r.unchanged << " unchanged, " << r.frozen_end
    << " frozen at the end; pace " << r.pace << "; picture " << r.start << " to " << r.end
    << " s, tone " << r.tone_start << " to " << r.tone_end << " s; beep at " << r.beep
    << " s, its frame at " << r.beep_frame << " s; video " << r.video_seconds << " s, sound "
    << r.audio_seconds << " s";
  return s.str();
}

class SlowMotion : public MediaTest {
 protected:
  Reading export_and_read(const fs::path& clip, const ExportOptions& options,
                          const std::string& name) {
    return read_back(render_once(root, clip, segments, options, name));
  }
  const std::vector<RenderSegment> segments = {
      {0.5, kSlowFrom, 1}, {kSlowFrom, kSlowTo, kSpeed}, {kSlowTo, 2.4, 1}};
  // The stretch lasts this many frames, its sound as long.
  const long long stretch_frames = ffmpeg::slow_stretch_frames(segments[1], 3);
  const double planned = (kSlowFrom - 0.5) + stretch_frames * kFrame + (2.4 - kSlowTo);
};

ExportOptions plain(SlowFrameMode mode, bool grave) {
  ExportOptions o;
  o.shape = ExportShape::horizontal;
  o.slow_mode = mode;
  o.grave_audio = grave;
  o.signature_on = o.watermark_on = false;
  return o;
}

// What every export with a slow stretch keeps: its sound in step with its
// picture at the stretch's start, at the beep and at its end, and lengths
// within a frame of the plan.
void expect_in_step(const Reading& r, double planned, const std::string& name) {
  EXPECT_NEAR(r.pace, kSpeed, 0.01) << name << ": " << describe(r);
  EXPECT_NEAR(r.beep, r.beep_frame, kFrame) << name << ": " << describe(r);
  EXPECT_NEAR(r.tone_start, r.start, kFrame) << name << ": " << describe(r);
  EXPECT_NEAR(r.tone_end, r.end, kFrame) << name << ": " << describe(r);
  EXPECT_NEAR(r.video_seconds, planned, kFrame + 0.002) << name << ": " << describe(r);
  EXPECT_NEAR(r.audio_seconds, r.video_seconds, kFrame + 0.002) << name << ": " << describe(r);
}

}  // namespace

TEST_F(SlowMotion, InterpolatedFromEveryFrameRateWithoutStutterOrFrozenEnd) {
  const ClipKind kinds[] = {{"60", "60", false},
                            {"59.94", "60000/1001", false},
                            {"30", "30", false},
                            {"29.97", "30000/1001", false},
                            {"variable", "60", true}};
  for (const ClipKind& kind : kinds) {
    const fs::path clip = make_timed_clip(root, kind);
    for (SlowFrameMode mode : {SlowFrameMode::optico, SlowFrameMode::mezcla}) {
      // The blend once, from a clip with half the frames of the output.
      if (mode == SlowFrameMode::mezcla && std::string(kind.name) != "29.97") continue;
      const std::string name =
          std::string(kind.name) + (mode == SlowFrameMode::optico ? "_optico" : "_mezcla");
      const Reading r = export_and_read(clip, plain(mode, true), name);
      SCOPED_TRACE(name + ": " + describe(r));
      // Every frame of the stretch is there and moves: at most a few near
      // repeats where the filler lands on a source frame.
      EXPECT_NEAR(static_cast<double>(r.stretch_frames), static_cast<double>(stretch_frames), 3);
      EXPECT_LE(r.unchanged, r.stretch_frames / 20);
      EXPECT_LE(r.frozen_end, 1u);
      expect_in_step(r, planned, name);
    }
  }
}

TEST_F(SlowMotion, NormalPitchSoundLastsAsLongAsItsPicture) {
  // The atempo chain, from a clip whose frames fall off the stretch's
  // start, and from a variable rate.
  const ClipKind kinds[] = {{"29.97", "30000/1001", false}, {"variable", "60", true}};
  for (const ClipKind& kind : kinds) {
    const fs::path clip = make_timed_clip(root, kind);
    const std::string name = std::string("tono_") + kind.name;
    const Reading r = export_and_read(clip, plain(SlowFrameMode::optico, false), name);
    SCOPED_TRACE(name + ": " + describe(r));
    expect_in_step(r, planned, name);
    // The slowed sound is as long as the stretch, with no silence at its seams.
    EXPECT_NEAR(r.tone_end - r.tone_start, stretch_frames * kFrame, kFrame);
  }
}

TEST_F(SlowMotion, RifeGetsTheClipsOwnFramesAndStaysInStep) {
  // RIFE cannot run here: the stand-in spreads the frames it is asked for
  // over the frames it is given, as RIFE does, showing the nearest one.
  const fs::path rife = root / "rife";
  install_fake_rife(rife);
  const fs::path calls = root / "rife_llamadas.txt";
  os::env_set("TLV_RIFE", rife.string());
  os::env_set("FAKE_RIFE", "bien");
  os::env_set("FAKE_RIFE_LOG", calls.string());
  const fs::path clip = make_timed_clip(root, {"29.97", "30000/1001", false});
  const Reading r = export_and_read(clip, plain(SlowFrameMode::ia, true), "rife");
  os::env_unset("TLV_RIFE");
  os::env_unset("FAKE_RIFE");
  os::env_unset("FAKE_RIFE_LOG");
  SCOPED_TRACE(describe(r));
  // Given: the clip's frames from the one shown at the stretch's start to
  // the first past its end, once each (0.8 s at 29.97 fps: 24 frames and
  // those around them), not the 48 a 60 fps grid would repeat. Asked: one
  // made frame every 0.35 / 60 s of the clip over all of them, of which the
  // stretch shows its own.
  const std::string said = read_file_bytes(calls).value_or("");
  long long asked = 0, given = 0;
  ASSERT_EQ(std::sscanf(said.c_str(), "-n %lld in=%lld", &asked, &given), 2) << said;
  EXPECT_GE(given, 25);
  EXPECT_LE(given, 28);
  EXPECT_NEAR(static_cast<double>(asked), given / 29.97 * 60 / kSpeed, 1);
  EXPECT_GE(asked, stretch_frames);
  EXPECT_NEAR(static_cast<double>(r.stretch_frames), static_cast<double>(stretch_frames), 3);
  expect_in_step(r, planned, "rife");
}
