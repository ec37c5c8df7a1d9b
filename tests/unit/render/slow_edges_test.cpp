// Slow motion where a stretch meets something else, read back from the
// output's frames (whose bar tells the clip's moment they show): the clip's
// end, a ramp running into normal speed, the borders of chunks made apart,
// and the pace through a ramp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <sstream>

#include "base/files.h"
#include "base/folders.h"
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
// Two frames showing moments closer than this show the same frame (a
// tenth of what a sixtieth of a 0.35 stretch moves the bar).
constexpr double kSame = 0.0006;


std::string listed(const std::vector<double>& moments, std::size_t from, std::size_t to) {
  std::ostringstream s;
  for (std::size_t j = from; j < std::min(to, moments.size()); ++j) {
    s << j << ":" << moments[j] << " ";
  }
  return s.str();
}

ExportOptions plain(SlowFrameMode mode) {
  ExportOptions o;
  o.shape = ExportShape::horizontal;
  o.slow_mode = mode;
  o.grave_audio = true;
  o.signature_on = o.watermark_on = false;
  return o;
}

class SlowEdges : public MediaTest {
 protected:
  fs::path clip(const ClipKind& kind, double seconds, double origin) {
    return make_moment_clip(root / ("reloj_" + std::string(kind.name) + "_" +
                                    std::to_string(static_cast<int>(seconds)) + ".mp4"),
                            kind, seconds, origin, "0.2*sin(2*PI*440*t)");
  }
  fs::path render(const fs::path& clip, const std::vector<RenderSegment>& segments,
                  const ExportOptions& options, const std::string& name) {
    return render_once(root, clip, segments, options, name);
  }
  // `name`.mp4, a clip whose fast bar tells each frame's moment, and
  // `name`_tramo.mkv, its stretch `segment` made apart as the optical stage
  // makes a whole slow part. Call inside ASSERT_NO_FATAL_FAILURE.
  void made_apart(const std::string& name, const ClipKind& kind, double seconds, double origin,
                  const RenderSegment& segment, fs::path& source, ffmpeg::ProbeInfo& probe,
                  fs::path& part,
                  std::optional<ffmpeg::FromNormal> after_normal = std::nullopt) {
    source = make_moment_clip(root / (name + ".mp4"), kind, seconds, origin,
                              "0.2*sin(2*PI*440*t)", kFastFace);
    auto probed = ffmpeg::media_probe(source, ffmpeg::kProbeLimit, {});
    ASSERT_TRUE(probed);
    probe = *probed;
    part = root / (name + "_tramo.mkv");
    run_ok(ffmpeg::optical_part_args(source, segment, probe, ExportShape::horizontal,
                                     part.string(), (root / (name + ".progreso")).string(),
                                     after_normal));
  }

  // The stretch made in chunks from `borders` (its first frame, each
  // chunk's first, its end), each by its own process, joined in order.
  fs::path made_in_chunks(const fs::path& source, const RenderSegment& segment,
                          const ffmpeg::ProbeInfo& probe, const std::vector<long long>& borders,
                          const std::string& stem,
                          std::optional<ffmpeg::FromNormal> after_normal = std::nullopt) {
    std::vector<std::string> join = {"-hide_banner", "-v", "error", "-y"};
    std::string graph;
    for (std::size_t k = 0; k + 1 < borders.size(); ++k) {
      ffmpeg::OpticalChunk chunk{borders[k], std::nullopt};
      if (k + 2 < borders.size()) chunk.end = borders[k + 1];
      const std::string part = stem + "_" + std::to_string(k) + ".mkv";
      run_ok(ffmpeg::optical_chunk_args(source, segment, probe, ExportShape::horizontal, chunk,
                                        part, stem + ".progreso", after_normal));
      join.insert(join.end(), {"-i", part});
      graph += "[" + std::to_string(k) + ":v]";
    }
    graph += "concat=n=" + std::to_string(borders.size() - 1) + ":v=1:a=0[v]";
    const fs::path joined = stem + "_unido.mkv";
    join.insert(join.end(), {"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264",
                             "-preset", "ultrafast", "-qp", "0", joined.string()});
    run_ok(join);
    return joined;
  }
};

// A 29.97 fps clip of 8 s, slowed from 6.65 s to its end after a ramp: the
// motion goes on to the clip's last frame (7.975 s) and holds it only for
// the moments past it, (8.0 - 0.35 / 60 - 7.975) / 0.35 x 60, about 3
// frames.
void expect_reaches_the_last_frame(const std::vector<double>& moments, long long stretch_frames,
                                   const std::string& name) {
  constexpr double kLastFrame = 239 * 1001.0 / 30000;
  ASSERT_GE(moments.size(), static_cast<std::size_t>(stretch_frames)) << name;
  const std::size_t n = moments.size();
  EXPECT_NEAR(moments.back(), kLastFrame, 0.002) << name << ": " << listed(moments, n - 14, n);
  std::size_t held = 0;
  while (held + 1 < n && std::abs(moments[n - 2 - held] - moments.back()) < kSame) ++held;
  EXPECT_LE(held, 4u) << name << ": " << listed(moments, n - 14, n);
  // Forward all through the stretch up to the hold.
  for (std::size_t j = n - static_cast<std::size_t>(stretch_frames) + 1; j + held < n; ++j) {
    EXPECT_GT(moments[j], moments[j - 1] + kSame) << name << " at frame " << j << ": "
                                                  << listed(moments, j - 3, j + 3);
  }
}

const std::vector<RenderSegment> kToTheEnd = {{6.2, 6.43, 1}, {6.43, 6.65, 0.675}, {6.65, 8.0, 0.35}};

}  // namespace

TEST_F(SlowEdges, StretchToTheClipsEndReachesItsLastFrame) {
  const fs::path source = clip(k2997, 8, 5.2);
  const long long frames = ffmpeg::slow_stretch_frames(kToTheEnd[2], 8);
  for (SlowFrameMode mode : {SlowFrameMode::optico, SlowFrameMode::mezcla}) {
    const std::string name = mode == SlowFrameMode::optico ? "fin_optico" : "fin_mezcla";
    const fs::path out = render(source, kToTheEnd, plain(mode), name);
    expect_reaches_the_last_frame(shown_moments(out, 5.2), frames, name);
    const StreamFacts facts = probe_output(out);
    const double planned = 0.23 + ffmpeg::slow_stretch_frames(kToTheEnd[1], 8) * kFrame +
                           static_cast<double>(frames) * kFrame;
    EXPECT_NEAR(facts.video_seconds, planned, kFrame + 0.002) << name;
  }
}

TEST_F(SlowEdges, RifeTakesAStretchToTheClipsEnd) {
  // The stand-in RIFE (see install_fake_rife) shows, of the frames it is
  // asked for, the nearest frame it was given.
  const fs::path rife = root / "rife";
  install_fake_rife(rife);
  const fs::path calls = root / "rife_llamadas.txt";
  os::env_set("TLV_RIFE", rife.string());
  os::env_set("FAKE_RIFE", "bien");
  os::env_set("FAKE_RIFE_LOG", calls.string());
  const fs::path out = render(clip(k2997, 8, 5.2), kToTheEnd, plain(SlowFrameMode::ia), "fin_rife");
  os::env_unset("TLV_RIFE");
  os::env_unset("FAKE_RIFE");
  os::env_unset("FAKE_RIFE_LOG");
  // Both slowed stretches went through RIFE, none fell back.
  std::istringstream said(read_file_bytes(calls).value_or(""));
  std::string line;
  int runs = 0;
  while (std::getline(said, line)) ++runs;
  EXPECT_EQ(runs, 2);
  const std::string log = read_file_bytes(data_dir() / "tolvana.log").value_or("");
  EXPECT_EQ(log.find("no se pudieron sacar los cuadros"), std::string::npos);
  const std::vector<double> moments = shown_moments(out, 5.2);
  ASSERT_FALSE(moments.empty());
  EXPECT_NEAR(moments.back(), 239 * 1001.0 / 30000, 0.002)
      << listed(moments, moments.size() - 14, moments.size());
}

TEST_F(SlowEdges, RampIntoNormalSpeedGoesOnForward) {
  // A ramp's last frame shows the moment its frames reach; the first frame at
  // normal speed shows the clip's frame on screen at its own moment, which
  // the plan's line puts less than a frame from the ramp's end, and never
  // one before the ramp's last moment. Ends on, just past and just before a
  // frame of the clip.
  for (const ClipKind& kind : {k60, k30}) {
    const fs::path source = clip(kind, 3, 0);
    for (double end : {1.35, 1.578, 2.117, 2.233}) {
      const RenderSegment ramp{end - 0.22, end, 0.675};
      const std::vector<RenderSegment> segments = {ramp, {end, end + 0.3, 1}};
      const std::string name = std::string("rampa_") + kind.name + "_" + std::to_string(end);
      const std::vector<double> moments =
          shown_moments(render(source, segments, plain(SlowFrameMode::optico), name));
      const auto seam = static_cast<std::size_t>(ffmpeg::slow_stretch_frames(ramp, 3));
      ASSERT_GT(moments.size(), seam + 2) << name;
      const std::string around = listed(moments, seam - 3, seam + 4);
      // (Within the few milliseconds by which the filler's motion
      // compensation places the bar.)
      EXPECT_NEAR(moments[seam - 1], ramp.a + static_cast<double>(seam - 1) * 0.675 * kFrame, 0.008)
          << name << ": " << around;
      const double gap = kind.name == std::string("30") ? 2 * kFrame : kFrame;
      EXPECT_GE(moments[seam], end - gap - 0.0003) << name << ": " << around;
      EXPECT_GT(moments[seam], moments[seam - 1] + kSame) << name << ": " << around;
      for (std::size_t j = 1; j < moments.size(); ++j) {
        EXPECT_GT(moments[j], moments[j - 1] - kSame) << name << " at " << j << ": " << around;
      }
    }
  }
}

TEST_F(SlowEdges, ChunksGiveTheFramesOfOneRunFromEveryRate) {
  // Six chunks, as the stage gives six cores, against one process; the fast
  // bar tells a frame made from other motion vectors by a few milliseconds
  // (the black around the bar keeps whatever vectors came before, so only
  // the very frames one run reads give its frames).
  constexpr double kOrigin = 0.5;  // the fast bar shows 0.5 s to 1.41 s
  const RenderSegment segment{0.6, 1.4, 0.35};
  const long long frames = ffmpeg::slow_stretch_frames(segment, 2);
  for (const ClipKind& kind : {k2997, k60, k5994, k30, k24, kVariable}) {
    const std::string stem = (root / ("trozos_" + std::string(kind.name))).string();
    fs::path source, whole_file;
    ffmpeg::ProbeInfo probe;
    ASSERT_NO_FATAL_FAILURE(made_apart("trozos_" + std::string(kind.name), kind, 2, kOrigin,
                                       segment, source, probe, whole_file));
    constexpr int kChunks = 6;
    std::vector<long long> borders;
    for (int k = 0; k <= kChunks; ++k) borders.push_back(frames * k / kChunks);
    const fs::path joined_file = made_in_chunks(source, segment, probe, borders, stem);
    const std::vector<double> whole = shown_moments(whole_file, kOrigin, kFastFace);
    const std::vector<double> joined = shown_moments(joined_file, kOrigin, kFastFace);
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(frames)) << kind.name;
    ASSERT_EQ(joined.size(), whole.size()) << kind.name;
    for (std::size_t j = 0; j < whole.size(); ++j) {
      EXPECT_NEAR(joined[j], whole[j], 0.0003)
          << kind.name << " frame " << j << ": " << listed(joined, j - 2, j + 3) << "| one run "
          << listed(whole, j - 2, j + 3);
    }
    // Forward across every join. (Inside the first chunk the filler's own
    // first frames may settle a millisecond back on this clip, as one run's
    // do: those are compared above.)
    for (int k = 1; k < kChunks; ++k) {
      const auto j = static_cast<std::size_t>(frames * k / kChunks);
      EXPECT_GT(joined[j], joined[j - 1])
          << kind.name << " join at frame " << j << ": " << listed(joined, j - 3, j + 3);
    }
  }
}

TEST_F(SlowEdges, AStretchAfterNormalSpeedCatchesUpFrameByFrameInChunksAsInOneRun) {
  // A ramp run into from normal speed whose first moment lies 15.5 ms after
  // the clip's frame on screen: the render shows that frame first, and the
  // ramp's next frames show the clip's next frames, one an output frame,
  // until they meet the line (made at the ramp's own moments, its second
  // frame would lie nearer the frame after the next one). Chunks that start
  // inside that catch-up give the frames of the one run.
  constexpr double kOrigin = 0.5;
  // Normal speed's last frame one output frame before the ramp's start.
  const ffmpeg::FromNormal kAfterNormal{kFrame - ffmpeg::kOnScreenSlack};
  for (const ClipKind& kind : {k60, k5994}) {
    const double gap = kind.name == std::string("60") ? kFrame : 1001.0 / 60000;
    const double on_screen = 36 * gap;  // the frame on screen at the ramp's start
    const RenderSegment segment{on_screen + 0.0155, on_screen + 0.5, 0.675};
    const std::string name = "alcance_" + std::string(kind.name);
    const std::string stem = (root / name).string();
    fs::path source, whole_file;
    ffmpeg::ProbeInfo probe;
    ASSERT_NO_FATAL_FAILURE(
        made_apart(name, kind, 1.6, kOrigin, segment, source, probe, whole_file, kAfterNormal));
    const long long frames = ffmpeg::slow_stretch_frames(segment, 1.6);
    const fs::path joined_file =
        made_in_chunks(source, segment, probe, {0, 2, 5, 12, frames}, stem, kAfterNormal);
    const std::vector<double> whole = shown_moments(whole_file, kOrigin, kFastFace);
    const std::vector<double> joined = shown_moments(joined_file, kOrigin, kFastFace);
    ASSERT_EQ(whole.size(), static_cast<std::size_t>(frames)) << kind.name;
    ASSERT_EQ(joined.size(), whole.size()) << kind.name;
    for (std::size_t j = 0; j < whole.size(); ++j) {
      EXPECT_NEAR(joined[j], whole[j], 0.0003)
          << kind.name << " frame " << j << ": " << listed(joined, j - 2, j + 3) << "| one run "
          << listed(whole, j - 2, j + 3);
    }
    // Its second and third frames are the clip's next two frames as they
    // are (15.5 ms behind, then 15.5 - 2 x 5.4); from the fourth on it is
    // on the line.
    const std::string first = listed(whole, 0, 6);
    EXPECT_NEAR(whole[1], on_screen + gap, 0.001) << kind.name << ": " << first;
    EXPECT_NEAR(whole[2], on_screen + 2 * gap, 0.001) << kind.name << ": " << first;
    for (std::size_t j = 3; j < 8; ++j) {
      EXPECT_NEAR(whole[j], segment.a + static_cast<double>(j) * 0.675 / 60, 0.002)
          << kind.name << " frame " << j << ": " << first;
    }
  }
}

namespace {

// The farthest any frame whose bar shows inside [from, to] lies from the
// moment it should show: `start` + j x `step` for frame j.
double worst_off(const std::vector<double>& moments, double start, double step, double from,
                 double to) {
  double worst = 0;
  for (std::size_t j = 0; j < moments.size(); ++j) {
    if (moments[j] < from || moments[j] > to) continue;
    worst = std::max(worst, std::abs(moments[j] - start - static_cast<double>(j) * step));
  }
  return worst;
}

// How evenly the moments frames show advance from the frame showing `from`
// to the one showing `to`: the spread (standard deviation) of the steps, as
// a share of the ideal step `ideal`.
double step_spread(const std::vector<double>& moments, double from, double to, double ideal) {
  std::vector<double> steps;
  for (std::size_t j = 1; j < moments.size(); ++j) {
    if (moments[j - 1] >= from && moments[j] <= to) {
      steps.push_back((moments[j] - moments[j - 1]) / ideal);
    }
  }
  if (steps.size() < 2) return 1e9;
  const double mean = std::accumulate(steps.begin(), steps.end(), 0.0) / steps.size();
  double sum = 0;
  for (double x : steps) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / steps.size());
}

}  // namespace

TEST_F(SlowEdges, StepsThroughAStretchAreAsEvenAsOneInterpolation) {
  // Each frame of a stretch is made at its exact moment, as one plain
  // interpolation of the stretch alone makes its frames; not a pattern of
  // short and long steps from frames first put on the nearest sixtieth
  // (8.3, 8.3, 16.7 ms through a 0.675 stretch from 60 fps, where 11.25 is
  // even). The filler places the bar by whole pixels, so even the plain
  // interpolation's frames lie up to about 3 ms from their moments with the
  // fast bar; ours may lie half a millisecond further, where a
  // nearest-sixtieth pattern lies 4.5 to 5.5 ms off. Read from 0.15 s into
  // the stretch on, once the filler's motion search has caught the bar (its
  // first frames are rougher in either).
  struct Case {
    ClipKind kind;
    double speed;
  } cases[] = {{k60, 0.675}, {k2997, 0.35}, {k30, 0.675}, {k5994, 0.35}};
  constexpr double kOrigin = 0.9;  // the fast bar shows 0.9 s to 1.81 s
  const RenderSegment stretch{1.0, 1.6, 1};
  const double from = stretch.a + 0.15, to = stretch.b - 0.05;
  for (const Case& c : cases) {
    const std::string name = "paso_" + std::string(c.kind.name) + "_" + std::to_string(c.speed);
    RenderSegment segment = stretch;
    segment.velocidad = c.speed;
    fs::path source, ours_file;
    ffmpeg::ProbeInfo probe;
    ASSERT_NO_FATAL_FAILURE(
        made_apart(name, c.kind, 2.2, kOrigin, segment, source, probe, ours_file));
    const fs::path alone = root / (name + "_una.mkv");
    run_ok({"-hide_banner", "-v", "error", "-y", "-i", source.string(), "-an", "-vf",
            "trim=start=" + std::to_string(stretch.a) + ":end=" + std::to_string(stretch.b + 0.05) +
                ",setpts=(PTS-STARTPTS)/" + std::to_string(c.speed) +
                ",minterpolate=fps=60:mi_mode=mci:mc_mode=aobmc:me_mode=bidir:vsbmc=1",
            "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", alone.string()});
    const std::vector<double> ours = shown_moments(ours_file, kOrigin, kFastFace);
    const std::vector<double> one = shown_moments(alone, kOrigin, kFastFace);
    ASSERT_EQ(ours.size(), static_cast<std::size_t>(ffmpeg::slow_stretch_frames(segment, 2.2)))
        << name;
    ASSERT_FALSE(one.empty()) << name;
    const double step = c.speed * kFrame;
    // Frame j of ours shows the stretch's start + j steps; the plain one's
    // frames go from its first, a frame of the clip.
    const double off = worst_off(ours, stretch.a, step, from, to);
    const double plain_off = worst_off(one, one[0], step, from, to);
    EXPECT_LE(off, plain_off + 0.0005) << name << ": ours " << off << " s off, one interpolation "
                                       << plain_off << ": " << listed(ours, 0, ours.size());
    const double spread = step_spread(ours, from, to, step);
    const double plain_spread = step_spread(one, from, to, step);
    EXPECT_LE(spread, plain_spread * 1.2 + 0.02)
        << name << ": ours " << spread << ", one interpolation " << plain_spread;
  }
}

namespace {

// Each frame of a video as decoded through `filters`: its time and a hash
// of its picture.
struct DecodedFrame {
  double time = 0;
  std::string hash;
};
std::vector<DecodedFrame> decoded_frames(const fs::path& video, const std::string& filters) {
  const std::string text =
      run_ok({"-hide_banner", "-v", "error", "-i", video.string(), "-an", "-vf", filters,
              "-fps_mode", "passthrough", "-f", "framemd5", "-"});
  std::vector<DecodedFrame> frames;
  double tick = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    long long num = 0, den = 0;
    if (std::sscanf(line.c_str(), "#tb 0: %lld/%lld", &num, &den) == 2 && den > 0) {
      tick = static_cast<double>(num) / static_cast<double>(den);
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    if (fields.size() < 6) continue;
    std::string hash = fields[5];
    hash.erase(std::remove(hash.begin(), hash.end(), ' '), hash.end());
    frames.push_back({std::stod(fields[2]) * tick, hash});
  }
  return frames;
}

}  // namespace

TEST_F(SlowEdges, AClipFrameAtAMomentShownIsHandedOnAsItIs) {
  // A frame of the clip that lies within a fraction of a millisecond of an
  // output frame's moment is that output frame, pixel for pixel; a frame
  // whose moment lies further from every frame of the clip is made by the
  // filler (not a nearest frame put in its place). From 60 fps at 0.675
  // the moments fall on a 0.42 ms lattice around the clip's frames, at 0.35
  // on a 0.83 ms one; from 59.94 anywhere.
  struct Case {
    ClipKind kind;
    double speed;
  } cases[] = {{k60, 0.675}, {k60, 0.35}, {k5994, 0.35}};
  constexpr double kOrigin = 0.9;
  const RenderSegment stretch{1.0, 1.6, 1};
  for (const Case& c : cases) {
    const std::string name = "copia_" + std::string(c.kind.name) + "_" + std::to_string(c.speed);
    RenderSegment segment = stretch;
    segment.velocidad = c.speed;
    fs::path source, ours;
    ffmpeg::ProbeInfo probe;
    ASSERT_NO_FATAL_FAILURE(made_apart(name, c.kind, 2.2, kOrigin, segment, source, probe, ours));
    const std::string shaped =
        ffmpeg::shape_filter(probe.width, probe.height, ExportShape::horizontal) +
        ",format=yuv420p,setsar=1";
    const std::vector<DecodedFrame> clip = decoded_frames(source, shaped);
    const std::vector<DecodedFrame> made = decoded_frames(ours, "null");
    ASSERT_EQ(made.size(), static_cast<std::size_t>(ffmpeg::slow_stretch_frames(segment, 2.2)))
        << name;
    int copies = 0;
    for (std::size_t j = 0; j < made.size(); ++j) {
      const double moment = stretch.a + static_cast<double>(j) * c.speed * kFrame;
      const auto nearest =
          std::min_element(clip.begin(), clip.end(), [&](const auto& x, const auto& y) {
            return std::abs(x.time - moment) < std::abs(y.time - moment);
          });
      const double off = std::abs(nearest->time - moment);
      const bool same = made[j].hash == nearest->hash;
      if (off < ffmpeg::kSlowCopyWithin - 0.00005) {
        EXPECT_TRUE(same) << name << " frame " << j << " at " << moment << ": the clip's frame "
                          << nearest->time << " lies " << off << " s from it";
        ++copies;
      } else if (off > ffmpeg::kSlowCopyWithin + 0.00005) {
        EXPECT_FALSE(same) << name << " frame " << j << " at " << moment << " is the clip's frame "
                           << nearest->time;
      }
    }
    EXPECT_GE(copies, 3) << name;
  }
}
