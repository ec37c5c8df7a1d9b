// Renders read back against the plan's time line: the line runs through the
// segments one after another, each lasting (end - start) / speed. Every
// frame shows the clip's frame on screen at the moment the line puts at its
// time, every beep of the sound sounds where the line puts it, and at a
// seam from a slow stretch to normal speed no frame of the clip is passed
// over.
#include <algorithm>
#include <cmath>
#include <cstring>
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
// What reading the bar and the sound's onsets adds: the bar of a frame the
// filler makes lies a few milliseconds off, an onset is found to a sample
// or two after the encoder's smoothing.
constexpr double kRead = 0.002;

// The plan's time line of a list of segments: where a clip moment lands.
double on_line(const std::vector<RenderSegment>& segments, double moment) {
  double t = 0;
  for (const RenderSegment& s : segments) {
    if (moment <= s.b) return t + std::max(0.0, moment - s.a) / s.velocidad;
    t += (s.b - s.a) / s.velocidad;
  }
  return t;
}
// The moment the line puts at output time t.
double moment_at(const std::vector<RenderSegment>& segments, double t) {
  double start = 0;
  for (const RenderSegment& s : segments) {
    const double length = (s.b - s.a) / s.velocidad;
    if (t < start + length) return s.a + (t - start) * s.velocidad;
    start += length;
  }
  return segments.back().b;
}
double plan_length(const std::vector<RenderSegment>& segments) {
  return on_line(segments, segments.back().b);
}

std::string listed(const std::vector<double>& values, std::size_t from, std::size_t to) {
  std::ostringstream s;
  for (std::size_t j = from; j < std::min(to, values.size()); ++j)
    s << j << ":" << values[j] << " ";
  return s.str();
}

// Each frame shows the moment the line puts at its time: a frame of the
// clip on screen then (one gap of the clip at most before it), or one made
// at it; or, where the frame on screen then lies before the moment the
// frame before showed (just after a slow stretch), the clip's next frame.
// Frames showing moments outside [from, to] are not read.
void expect_on_the_line(const std::vector<double>& moments,
                        const std::vector<RenderSegment>& segments, double gap, double from,
                        double to) {
  for (std::size_t j = 1; j < moments.size(); ++j) {
    if (moments[j] < from || moments[j] > to) continue;
    const double due = moment_at(segments, static_cast<double>(j) / 60);
    const bool next_after_the_last =
        moments[j - 1] > due - gap && moments[j] < moments[j - 1] + gap + kRead;
    EXPECT_TRUE(moments[j] <= due + kRead + 0.004 || next_after_the_last)
        << "frame " << j << " is due at " << due << ": " << listed(moments, j - 2, j + 3);
    EXPECT_GT(moments[j], due - gap - kRead)
        << "frame " << j << ": " << listed(moments, j - 2, j + 3);
  }
}

// Each click of the clip's kept stretches sounds where the line puts it,
// within half a frame; the clip has no sound before `sound_from` nor from
// `gap_from` to `gap_to`. Gives how many clicks it compared.
std::size_t expect_clicks_on_the_line(const std::vector<double>& heard,
                                      const std::vector<RenderSegment>& segments,
                                      double sound_from, double gap_from, double gap_to) {
  std::size_t compared = 0;
  for (const RenderSegment& s : segments) {
    // (The click that ends the last stretch may be cut.)
    const double until = s.b - (&s == &segments.back() ? 0.05 : 0.005);
    for (double c = std::ceil(s.a / kBeepEvery - 1e-9) * kBeepEvery; c < until;
         c += kBeepEvery) {
      if (c < std::max(kBeepEvery, sound_from) || (c >= gap_from && c < gap_to)) continue;
      const double due = on_line(segments, c);
      const auto nearest = std::min_element(heard.begin(), heard.end(), [&](double x, double y) {
        return std::abs(x - due) < std::abs(y - due);
      });
      if (nearest == heard.end()) {
        ADD_FAILURE() << "no click heard";
        return compared;
      }
      EXPECT_NEAR(*nearest, due, kFrame / 2 + kRead) << "the click at " << c;
      ++compared;
    }
  }
  return compared;
}

ExportOptions plain(SlowFrameMode mode) {
  ExportOptions o;
  o.shape = ExportShape::horizontal;
  o.slow_mode = mode;
  o.grave_audio = true;
  o.signature_on = o.watermark_on = false;
  return o;
}

class PlanClock : public MediaTest {
 protected:
  fs::path render(const fs::path& clip, const std::vector<RenderSegment>& segments,
                  const ExportOptions& options, const std::string& name) {
    return render_once(root, clip, segments, options, name);
  }
};

// Five slow parts, each between two ramps, as the automatic plan cuts them:
// each ramp of 0.22 s at 0.675 lasts 19.56 frames, which made as 20 piled
// up to more than a fifth of a second.
std::vector<RenderSegment> five_slow_parts() {
  std::vector<RenderSegment> segments;
  double t = 0.4;
  for (int k = 0; k < 5; ++k) {
    segments.push_back({t, t + 0.5, 1});
    segments.push_back({t + 0.5, t + 0.72, 0.675});
    segments.push_back({t + 0.72, t + 0.97, 0.35});
    segments.push_back({t + 0.97, t + 1.19, 0.675});
    t += 1.19;
  }
  segments.push_back({t, t + 0.6, 1});
  return segments;
}

}  // namespace

TEST_F(PlanClock, FiveSlowPartsKeepToThePlansTimeLine) {
  const std::vector<RenderSegment> segments = five_slow_parts();
  const double planned = plan_length(segments);
  for (const ClipKind& kind : {k60, k30}) {
    const std::string name = std::string("cinco_") + kind.name;
    // The bar shows 2.9 s at a time: two clips read the first and the last
    // part of the video.
    for (double origin : {0.0, 3.5}) {
      SCOPED_TRACE(name + " from " + std::to_string(origin));
      const fs::path clip = make_moment_clip(
          root / ("reloj_" + name + "_" + std::to_string(static_cast<int>(origin)) + ".mp4"), kind,
          7.2, origin, kBeeps);
      const fs::path out = render(clip, segments, plain(SlowFrameMode::mezcla),
                                  name + "_" + std::to_string(static_cast<int>(origin)));
      const std::vector<double> moments = shown_moments(out, origin);
      // As long as the plan, within a frame.
      EXPECT_NEAR(static_cast<double>(moments.size()), planned * 60, 1.0);
      expect_on_the_line(moments, segments, kind.name == std::string("30") ? 1.0 / 30 : kFrame,
                         origin + 0.05, origin + 2.8);
      // Each click sounds where the line puts it, within half a frame.
      if (origin > 0) continue;
      EXPECT_GE(expect_clicks_on_the_line(onsets(out), segments, 0, 0, 0), 20u);
    }
  }
}

TEST_F(PlanClock, SoundWithAGapOrALateStartKeepsToThePicture) {
  // Recordings drop sound buffers and start their sound late: the sound is
  // placed by its timestamps, silence where it has none, so every click
  // still sounds with the frame that shows its moment, across cuts and
  // slow stretches after the gap. (A late start that is not a whole number
  // of the clicks' quarter seconds: the clicks cannot stand in for each
  // other.) The bar moves 40 px a second, so it shows the whole clip.
  constexpr ClipFace kLongFace{320, 180, 40};
  struct Case {
    const char* name;
    SoundLayout layout;
    std::vector<RenderSegment> segments;
  } cases[] = {
      {"hueco", {0, 1.0, 0.2}, {{0, 2, 1}, {3, 6, 1}}},
      {"tarde", {0.4, 0, 0}, {{0, 2, 1}, {3, 6, 1}}},
      {"tarde_tras_buscar", {0.4, 0, 0}, {{0.3, 2, 1}, {3, 6, 1}}},
      {"hueco_lento",
       {0, 1.0, 0.2},
       {{0.6, 2, 1}, {3, 3.22, 0.675}, {3.22, 3.72, 0.35}, {3.72, 3.94, 0.675}, {3.94, 6, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = make_moment_clip(root / (std::string("reloj_") + c.name + ".mp4"), k60,
                                           7, 0, kBeeps, kLongFace, c.layout);
    const fs::path out = render(clip, c.segments, plain(SlowFrameMode::mezcla), c.name);
    const std::vector<double> moments = shown_moments(out, 0, kLongFace);
    EXPECT_NEAR(static_cast<double>(moments.size()), plan_length(c.segments) * 60, 1.0);
    expect_on_the_line(moments, c.segments, kFrame, 0.05, 6.8);
    const double gap_to = c.layout.gap_at + c.layout.gap;
    EXPECT_GE(expect_clicks_on_the_line(onsets(out), c.segments, c.layout.late, c.layout.gap_at,
                                        gap_to),
              14u);
  }
}

TEST_F(PlanClock, NoFramePassedOverWhereARampMeetsNormalSpeed) {
  // From 59.94 frames a second: a ramp's frames are made at their moments,
  // the first frame at normal speed is the clip's frame on screen at its
  // moment; no frame of the clip lies between the two. The click after the
  // ramp sounds with the frame that shows it, within one output frame.
  for (double end : {1.35, 1.578, 2.117, 2.233, 2.46}) {
    const std::string name = "costura_" + std::to_string(end);
    SCOPED_TRACE(name);
    const fs::path clip =
        make_moment_clip(root / ("reloj_" + name + ".mp4"), k5994, 3.2, 0, kBeeps);
    const std::vector<RenderSegment> segments = {
        {end - 0.6, end - 0.22, 0.35}, {end - 0.22, end, 0.675}, {end, end + 0.6, 1}};
    const std::vector<double> moments =
        shown_moments(render(clip, segments, plain(SlowFrameMode::optico), name));
    const auto seam =
        static_cast<std::size_t>(std::llround(plan_length({segments[0], segments[1]}) * 60));
    ASSERT_GT(moments.size(), seam + 3);
    const std::string around = listed(moments, seam - 3, seam + 4);
    for (std::size_t j = seam; j <= seam + 2; ++j) {
      for (long long k = 0; k < 200; ++k) {
        const double source = static_cast<double>(k) * 1001.0 / 60000;
        EXPECT_FALSE(source > moments[j - 1] + 0.003 && source < moments[j] - 0.001)
            << "the clip's frame at " << source << " is passed over: " << around;
      }
    }
    const std::vector<double> heard = onsets(root / (name + ".mp4"));
    for (double c = 0.25; c < std::min(end + 0.55, 2.8); c += kBeepEvery) {
      if (c < end) continue;
      const auto frame =
          std::find_if(moments.begin(), moments.end(), [&](double m) { return m >= c - 0.0005; });
      ASSERT_NE(frame, moments.end());
      const double shown_at = static_cast<double>(frame - moments.begin()) / 60;
      const auto nearest = std::min_element(heard.begin(), heard.end(), [&](double x, double y) {
        return std::abs(x - shown_at) < std::abs(y - shown_at);
      });
      ASSERT_NE(nearest, heard.end());
      EXPECT_NEAR(*nearest, shown_at, kFrame + kRead) << "the click at " << c << ": " << around;
    }
  }
}

namespace {

// The times of a clip's own frames up to `seconds`.
std::vector<double> clip_frames(const ClipKind& kind, double seconds) {
  const double gap = kind.name == std::string("59.94")   ? 1001.0 / 60000
                     : kind.name == std::string("30")    ? 1.0 / 30
                     : kind.name == std::string("29.97") ? 1001.0 / 30000
                     : kind.name == std::string("24")    ? 1.0 / 24
                     : kind.name == std::string("50")    ? 1.0 / 50
                                                         : kFrame;
  std::vector<double> times;
  for (long long k = 0; static_cast<double>(k) * gap < seconds; ++k)
    times.push_back(static_cast<double>(k) * gap);
  return times;
}

}  // namespace

TEST_F(PlanClock, EverySeamWithNormalSpeedShowsEachFrameOfTheClipOnce) {
  // Normal speed into a ramp, the ramp into a slow stretch and out again,
  // and the ramp back into normal speed, from every rate; the seams are
  // placed so that the moment the first ramp's first frame shows, or the
  // one the second ramp's last frame shows, lies on a frame of the clip,
  // just before or after one, or between two. Around each seam with normal
  // speed no frame is held longer than normal speed holds it (from 60 fps:
  // none shown twice), none is passed over from one side of the seam to
  // the other (a frame shown within a few milliseconds counts as shown: the
  // filler places the bar by whole pixels), and every new picture lies
  // within one output frame of its place on the line.
  constexpr double kGot = 0.003;
  constexpr ClipKind k50{"50", "50", false};
  for (const ClipKind& kind : {k60, k5994, k50, k30, k24}) {
    const fs::path clip =
        make_moment_clip(root / (std::string("reloj_costuras_") + kind.name + ".mp4"), kind, 3.2,
                         0, kBeeps);
    const std::vector<double> frames = clip_frames(kind, 3.2);
    const double gap = frames[1] - frames[0];
    auto cut = [](double x) -> std::vector<RenderSegment> {
      return {{x - 0.3, x, 1},
              {x, x + 0.22, 0.675},
              {x + 0.22, x + 0.6, 0.35},
              {x + 0.6, x + 0.82, 0.675},
              {x + 0.82, x + 1.3, 1}};
    };
    // The moment that lies at the chosen distance from a frame of the clip:
    // the first ramp's first, or the second ramp's last.
    struct Anchor {
      const char* name;
      double (*moment)(const std::vector<RenderSegment>& shown);
    } anchors[] = {
        {"entrada", [](const std::vector<RenderSegment>& shown) { return shown[1].a; }},
        {"salida", [](const std::vector<RenderSegment>& shown) { return shown[3].b - 0.675 / 60; }},
    };
    for (const Anchor& anchor : anchors) {
      // From 30 fps and slower, normal speed shows each frame for two
      // output frames or more: the frame on screen before a ramp and the
      // one nearest its first moment are never two apart.
      if (&anchor == &anchors[0] && gap > 1.95 / 60) continue;
      // From the clip's frame nearest to the anchor's moment to that
      // moment: 0.7 ms after it, on it, 0.7 ms before it, half a gap; into
      // a ramp also 2 ms short of an output frame after it (from 50 fps
      // the frame after normal speed's last lies more than half a gap
      // before the ramp's first moment); out of a ramp from 30 fps and
      // slower also 2 ms, 5 ms and a quarter gap either side, past what
      // the filler hands on as it is (normal speed holds each frame two
      // output frames or more there: the frame on screen after the ramp
      // may be one the ramp has already shown).
      enum Where { both, into_a_ramp, out_of_a_ramp_long_gap };
      const struct Phase {
        double wanted;
        Where where;
      } phases[] = {{0.0007, both},
                    {0.0, both},
                    {-0.0007, both},
                    {gap / 2, both},
                    {kFrame - 0.002, into_a_ramp},
                    {0.002, out_of_a_ramp_long_gap},
                    {0.005, out_of_a_ramp_long_gap},
                    {gap / 4, out_of_a_ramp_long_gap},
                    {-0.002, out_of_a_ramp_long_gap},
                    {-0.005, out_of_a_ramp_long_gap},
                    {-gap / 4, out_of_a_ramp_long_gap}};
      for (const Phase& phase : phases) {
        const bool past_the_copy = phase.where == out_of_a_ramp_long_gap;
        if (phase.where == into_a_ramp && &anchor != &anchors[0]) continue;
        if (past_the_copy && (&anchor != &anchors[1] || gap <= 1.95 / 60)) continue;
        const double wanted = phase.wanted;
        double x = 0.9, best = 1;
        for (double t = 0.9; t < 0.9 + gap; t += 0.0001) {
          const double moment = anchor.moment(ffmpeg::shown_segments(cut(t), 3.2));
          const auto near = std::min_element(frames.begin(), frames.end(), [&](double p, double q) {
            return std::abs(p - moment + wanted) < std::abs(q - moment + wanted);
          });
          if (std::abs(moment - *near - wanted) < best) {
            best = std::abs(moment - *near - wanted);
            x = t;
          }
        }
        // The ramp made apart by its own processes, and (into a ramp)
        // made here by the render's own filler; out of a ramp past what
        // the filler hands on as it is, also blended (blending hands on
        // only a frame within a sixteenth of a gap).
        for (const int way : {0, 1, 2}) {
          const bool apart = way == 0;
          if (way == 1 && &anchor != &anchors[0]) continue;
          if (way == 2 && !past_the_copy) continue;
          const std::string name = std::string("costuras_") + kind.name + "_" + anchor.name + "_" +
                                   std::to_string(x) + (way == 1   ? "_en_grafo"
                                                        : way == 2 ? "_mezcla"
                                                                   : "");
          SCOPED_TRACE(name);
          ExportOptions options = plain(way == 2 ? SlowFrameMode::mezcla : SlowFrameMode::optico);
          options.optical_apart = apart;
          const std::vector<RenderSegment> segments = cut(x);
          const std::vector<double> moments =
              shown_moments(render(clip, segments, options, name));
          const std::vector<ffmpeg::SegmentPlace> places = ffmpeg::segment_places(segments, 3.2);
          ASSERT_EQ(static_cast<long long>(moments.size()), ffmpeg::placed_frames(places));
          const auto into = static_cast<std::size_t>(places[1].first);
          const auto out_of = static_cast<std::size_t>(places[4].first);
          const auto held_at_normal_speed = static_cast<std::size_t>(std::ceil(60 * gap - 1e-9));
          for (const std::size_t seam : {into, out_of}) {
            const std::string around = listed(moments, seam - 4, seam + 6);
            for (std::size_t j = seam - 3; j <= seam + 4; ++j) {
              // None passed over across the seam into a ramp: the ramp's
              // first frame, made at its moment, looks like the clip's frame
              // nearest to it, so a frame more than half a gap before that
              // moment and after the one normal speed ended on is never
              // shown. (Inside a ramp the filler's frames lie between the
              // clip's at the ramp's own pace.)
              if (j == into) {
                for (double f : frames) {
                  EXPECT_FALSE(f > moments[j - 1] + kGot && f < moments[j] - gap / 2 - kGot)
                      << "the clip's frame at " << f << " is passed over at frame " << j << ": "
                      << around;
                }
              }
              // Nor in the ramp's first steps: two frames in a row never
              // look most like two frames of the clip that have one between
              // them (the ramp's first frame lies up to a gap behind its
              // moment, and its next ones catch up with the line without
              // leaving a frame out).
              if (j > into && j <= into + 3) {
                for (double f : frames) {
                  EXPECT_FALSE(f > moments[j - 1] + gap / 2 + kGot &&
                               f < moments[j] - gap / 2 - kGot)
                      << "the clip's frame at " << f << " is passed over at frame " << j << ": "
                      << around;
                }
              }
              // None passed over from a ramp into normal speed and on.
              if (j >= out_of) {
                for (double f : frames) {
                  EXPECT_FALSE(f > moments[j - 1] + kGot && f < moments[j] - kGot)
                      << "the clip's frame at " << f << " is passed over at frame " << j << ": "
                      << around;
                }
              }
              // A new picture within one output frame of its place.
              if (moments[j] > moments[j - 1] + 0.0006) {
                const double place = on_line(segments, moments[j]);
                EXPECT_NEAR(place, static_cast<double>(j) / 60, kFrame + kRead)
                    << "frame " << j << " shows " << moments[j] << ": " << around;
              }
              // Held no longer than at normal speed.
              std::size_t held = 1;
              while (held <= j && std::abs(moments[j - held] - moments[j]) < 0.0006) ++held;
              EXPECT_LE(held, held_at_normal_speed) << "frame " << j << ": " << around;
            }
          }
        }
      }
    }
  }
}

TEST_F(PlanClock, ARampAfterNormalSpeedGoesOnWithTheClipsNextFrameAndItsOwnSteps) {
  // Normal speed from a frame of the clip, then a ramp at 0.675: normal
  // speed's last frame shows a frame of the clip as it is, and the ramp's
  // first moment comes less than a frame later. From 60 fps, where the
  // clip's next frame lies just after that moment, the ramp showed the
  // frame normal speed ended on once more and then caught up at normal
  // speed's steps; from 29.97 and 25 fps, where the next frame lies before
  // it, the ramp's first frame jumped past it by more than a gap. The
  // ramp's first frame is the clip's next frame, and its next frames go on
  // at the ramp's steps. Blended in the render and made apart by the
  // motion filler.
  constexpr ClipKind k25{"25", "25", false};
  constexpr double kStep = 0.675 / 60;
  constexpr double kSeconds = 3.2;
  // (The fast bar reads the filler's frames to about 3 ms.)
  constexpr double kMade = 0.004, kBlended = 0.01;
  for (const ClipKind& kind : {k60, k2997, k25}) {
    const double gap = kind.name == std::string("60")      ? kFrame
                       : kind.name == std::string("29.97") ? 1001.0 / 30000
                                                           : 1.0 / 25;
    const double start = 30 * gap;  // on a frame of the clip
    auto cut = [&](double x) -> std::vector<RenderSegment> {
      return {{start, x, 1}, {x, x + 0.22, 0.675}, {x + 0.22, x + 0.6, 0.35}, {x + 0.6, x + 1, 1}};
    };
    // A seam where the frame after the one normal speed ends on lies just
    // after the ramp's first moment (60 fps), or before it (29.97, 25).
    double x = 0, next = 0, first_moment = 0;
    for (double t = start + 0.5; t < start + 0.5 + 2 * gap && x == 0; t += 0.0001) {
      const std::vector<RenderSegment> shown = ffmpeg::shown_segments(cut(t), kSeconds);
      const double ramp = shown[1].a, last = shown[0].b - kFrame;
      const double after_last = (std::floor((last + 0.0005) / gap + 1e-9) + 1) * gap;
      const bool wanted = gap < 1.5 * kFrame
                              ? after_last > ramp + 0.0015 && after_last < ramp + 0.004
                              : after_last < ramp - 0.005;
      if (wanted) {
        x = t;
        next = after_last;
        first_moment = ramp;
      }
    }
    ASSERT_GT(x, 0) << kind.name;
    const double origin = next - 0.45;
    const fs::path clip =
        make_moment_clip(root / (std::string("reloj_siguiente_") + kind.name + ".mp4"), kind,
                         kSeconds, origin, kBeeps, kFastFace);
    for (const SlowFrameMode mode : {SlowFrameMode::mezcla, SlowFrameMode::optico}) {
      const std::string name = std::string("siguiente_") + kind.name +
                               (mode == SlowFrameMode::mezcla ? "_mezcla" : "_optico");
      SCOPED_TRACE(name);
      const std::vector<RenderSegment> segments = cut(x);
      const std::vector<double> moments =
          shown_moments(render(clip, segments, plain(mode), name), origin, kFastFace);
      const std::vector<ffmpeg::SegmentPlace> places =
          ffmpeg::segment_places(segments, kSeconds);
      ASSERT_EQ(static_cast<long long>(moments.size()), ffmpeg::placed_frames(places));
      const auto into = static_cast<std::size_t>(places[1].first);
      const std::string around = listed(moments, into - 3, into + 5);
      // The ramp's first frame is the clip's next frame, as it is.
      EXPECT_NEAR(moments[into], next, 0.001) << around;
      EXPECT_NEAR(moments[into] - moments[into - 1], gap, 0.001) << around;
      // Then the ramp's own moments, one step apart. (Blending lays its
      // frames on a grid from the first frame it is given, not the
      // output's: they lie up to a few milliseconds more off their moments.)
      const double made = mode == SlowFrameMode::mezcla ? kBlended : kMade;
      for (std::size_t j = into + 1; j <= into + 3; ++j) {
        EXPECT_NEAR(moments[j], first_moment + static_cast<double>(j - into) * kStep, made)
            << "frame " << j << ": " << around;
      }
      // The ramp keeps its frames to its end: its last shows its last
      // moment, and the slow stretch after it starts on its own first.
      const std::vector<RenderSegment> shown = ffmpeg::shown_segments(segments, kSeconds);
      const auto out_of = static_cast<std::size_t>(places[2].first);
      const std::string end = listed(moments, out_of - 2, out_of + 3);
      EXPECT_NEAR(moments[out_of - 1], shown[1].b - kStep, made) << end;
      EXPECT_NEAR(moments[out_of], shown[2].a, made) << end;
    }
  }
}

TEST_F(PlanClock, ARifeRampAfterNormalSpeedLeavesNoFrameOut) {
  // A stretch at 0.9 made by RIFE, run into from normal speed 15.5 ms after
  // a frame of the clip: its first frame is that frame, its next ones
  // RIFE's frames nearest the clip's next frames until they meet the line.
  // (The stand-in RIFE shows the given frame nearest each frame it makes:
  // RIFE's frame a step after the one nearest the stretch's start, 30 ms
  // after the frame on screen, was the frame after the next one. At 0.675
  // that frame lies 22.5 ms after it, nearest the next one.)
  const fs::path rife = root / "rife";
  install_fake_rife(rife);
  os::env_set("TLV_RIFE", rife.string());
  os::env_set("FAKE_RIFE", "bien");
  const fs::path asked = root / "rife_pedidos.txt";
  os::env_set("FAKE_RIFE_LOG", asked.string());
  for (const ClipKind& kind : {k60, k5994}) {
    const std::string name = std::string("rife_costura_") + kind.name;
    SCOPED_TRACE(name);
    const double gap = kind.name == std::string("60") ? kFrame : 1001.0 / 60000;
    const std::vector<double> frames = clip_frames(kind, 2.4);
    const double x = 54 * gap + 0.0155;
    const std::vector<RenderSegment> segments = {
        {x - 0.3, x, 1}, {x, x + 0.3, 0.9}, {x + 0.3, x + 0.6, 0.35}};
    ASSERT_NEAR(ffmpeg::shown_segments(segments, 2.4)[1].a, x, 0.0003);
    const fs::path clip = make_moment_clip(root / ("reloj_" + name + ".mp4"), kind, 2.4, 0,
                                           kBeeps);
    const std::vector<double> moments =
        shown_moments(render(clip, segments, plain(SlowFrameMode::ia), name));
    const auto into = static_cast<std::size_t>(ffmpeg::segment_places(segments, 2.4)[1].first);
    ASSERT_GT(moments.size(), into + 4);
    const std::string around = listed(moments, into - 2, into + 5);
    EXPECT_NEAR(moments[into], 54 * gap, 0.001) << around;
    EXPECT_NEAR(moments[into + 1], 55 * gap, 0.001) << around;
    for (std::size_t j = into + 1; j <= into + 4; ++j) {
      for (double f : frames) {
        EXPECT_FALSE(f > moments[j - 1] + gap / 2 + 0.003 && f < moments[j] - gap / 2 - 0.003)
            << "the clip's frame at " << f << " is passed over at frame " << j << ": " << around;
      }
      if (moments[j] > moments[j - 1] + 0.0006) {
        EXPECT_NEAR(on_line(segments, moments[j]), static_cast<double>(j) / 60, kFrame + kRead)
            << "frame " << j << ": " << around;
      }
    }
  }
  // RIFE made the ramps (a failed RIFE falls back to the filler).
  const auto log = read_file_bytes(asked);
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("-n "), std::string::npos);
  os::env_unset("TLV_RIFE");
  os::env_unset("FAKE_RIFE");
  os::env_unset("FAKE_RIFE_LOG");
}

TEST_F(PlanClock, ACutOnAQuarterSecondStartsOnTheFrameOnScreen) {
  // A cut's first frame shows the clip's frame on screen at its start,
  // which began before it; the clip is read from before it, not from a
  // seek that lands on the start itself.
  struct Case {
    ClipKind kind;
    double on_screen;  // the clip's frame on screen at 1.25 s
  } cases[] = {{k5994, 74 * 1001.0 / 60000},
               {k2997, 37 * 1001.0 / 30000},
               {k30, 37.0 / 30},
               {kVariable, 74.0 / 60}};  // (of the sixtieths it keeps, 74 then 77)
  for (const Case& c : cases) {
    const std::string name = std::string("cuarto_") + c.kind.name;
    SCOPED_TRACE(name);
    const fs::path clip = make_moment_clip(root / ("reloj_" + name + ".mp4"), c.kind, 2.2, 0, kBeeps);
    const std::vector<double> moments =
        shown_moments(render(clip, {{1.25, 1.75, 1}}, plain(SlowFrameMode::optico), name));
    ASSERT_EQ(moments.size(), 30u);
    EXPECT_NEAR(moments[0], c.on_screen, 0.0005) << listed(moments, 0, 4);
  }
}
