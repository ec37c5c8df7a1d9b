// The montage job with real ffmpeg on tiny generated clips: the joined video
// plays its parts one after the other at 60 frames a second, each part with
// the frames of the same clip exported alone, and lasts as long as they do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "clips/clips.h"
#include "common/json.h"
#include "edit/edit.h"
#include "exporting/jobs.h"
#include "exporting/exporting.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/placement.h"
#include "jobs/jobs.h"
#include "os/process.h"
#include "os/system.h"
#include "support/program_folder.h"
#include "support/psnr.h"
#include "support/wait.h"

namespace tlv::exporting {
namespace {

namespace fs = std::filesystem;

std::string run_ok(const std::string& program, const std::vector<std::string>& args) {
  os::SpawnOptions o;
  o.program = program;
  o.args = args;
  o.out = os::OutputMode::Pipe;
  auto r = os::run_capture(o, tlv::test::kToolBound);
  EXPECT_TRUE(r && r->exit_code == 0) << program << ": " << (r ? r->err : r.error());
  return r ? r->out : std::string();
}

// The presentation times of a video's frames, in order.
std::vector<double> frame_times(const fs::path& video) {
  const std::string text =
      run_ok("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                         "packet=pts_time", "-of", "csv=p=0", path_to_utf8(video)});
  std::vector<double> times;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
    at = end + 1;
  }
  std::sort(times.begin(), times.end());
  return times;
}

// One stream's start and length, from ffprobe.
struct StreamSpan {
  double start = 0, length = 0;
};
StreamSpan stream_span(const fs::path& video, const char* stream) {
  const std::string text =
      run_ok("ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                         "stream=start_time,duration", "-of", "csv=p=0", path_to_utf8(video)});
  StreamSpan span;
  EXPECT_EQ(std::sscanf(text.c_str(), "%lf,%lf", &span.start, &span.length), 2) << text;
  return span;
}

// The frame at `index` of a video, as a picture file.
fs::path frame_picture(const fs::path& video, std::size_t index, const fs::path& out) {
  run_ok("ffmpeg", {"-hide_banner", "-v", "error", "-y", "-i", path_to_utf8(video), "-vf",
                    "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1", "-c:v",
                    "png", path_to_utf8(out)});
  return out;
}

class Montage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ffmpeg::ffmpeg_path()) GTEST_SKIP() << "no ffmpeg";
    fs::create_directories(root_ / "data");
    // The settings a user has (interpolated slow motion without RIFE,
    // signature and watermark), on the processor's encoder: with them the
    // parts' sound outlasted their picture.
    std::ofstream(root_ / "data" / "tolvana.ini")
        << "[general]\nfirma = Quimbo 100%\n[video]\ncodificador = x264\n";
    os::env_set("TLV_CLIPS", path_to_utf8(clips_));
    os::env_set("TLV_OUT", path_to_utf8(root_ / "salida"));
    jobs::job_table_reset_for_tests();
  }
  void TearDown() override {
    os::env_unset("TLV_CLIPS");
    os::env_unset("TLV_OUT");
  }

  // A clip of `seconds` in its own size, rate and picture, with a tone
  // unless `sound` is false (then no sound stream at all), and the
  // recorder's kills at `kills` (each slowed by the automatic cut).
  clips::ClipRecord clip(const std::string& name, const std::string& size, int rate,
                         double seconds, const std::string& picture, std::vector<double> kills,
                         bool sound = true) {
    const std::string id = "2026-12-05/Bajas/MRV_2026-12-05_" + name + ".mp4";
    const fs::path video = clips_ / path_from_utf8(id);
    fs::create_directories(video.parent_path());
    const std::string d = std::to_string(seconds);
    std::vector<std::string> args = {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     picture + "=s=" + size + ":r=" + std::to_string(rate) +
                                         ":d=" + d};
    if (sound) {
      args.insert(args.end(), {"-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:a",
                               "aac", "-shortest"});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                             path_to_utf8(video)});
    run_ok("ffmpeg", args);
    Json events = Json::array();
    for (double k : kills) events.push_back({{"tipo", "baja"}, {"segundo", k}});
    fs::path sidecar = video;
    sidecar.replace_extension(".json");
    EXPECT_TRUE(json_write_atomic(sidecar, Json{{"duracion", seconds}, {"eventos", events}}));
    std::optional<clips::ClipRecord> record = clips::clip_by_id(id);
    EXPECT_TRUE(record) << id;
    return record.value_or(clips::ClipRecord{});
  }

  fs::path run_job(const std::string& key, std::string_view kind,
                   const std::function<jobs::JobOutcome()>& body) {
    EXPECT_TRUE(jobs::job_register(key, kind, key, std::nullopt));
    const jobs::JobOutcome outcome = body();
    EXPECT_TRUE(outcome.ok) << key << ": " << outcome.error;
    return path_from_utf8(outcome.salida.value_or(""));
  }

  test::ProgramFolder folder_{"tlv-montage-"};
  const fs::path root_ = folder_.path();
  const fs::path clips_ = root_ / "clips";
};

// Clips of different sizes, rates and lengths, with and without slow parts:
// no join leaves a hole or repeats a moment, the video keeps 60 frames a
// second, each part holds every frame of its clip exported alone (its first
// and last frames sit where the frame counts put them), and the montage lasts
// what its parts last, within a frame.
TEST_F(Montage, PartsFollowEachOtherWithoutAHoleAndKeepEveryFrame) {
  const std::vector<clips::ClipRecord> clips = {
      clip("10-00-00_a", "320x180", 60, 4.3, "testsrc2", {2.0}),
      clip("11-00-00_b", "240x180", 30, 3.7, "testsrc", {}),
      clip("12-00-00_c", "400x224", 50, 4.1, "testsrc2", {1.4, 3.1}),
  };
  std::vector<fs::path> alone;
  for (const clips::ClipRecord& c : clips) {
    alone.push_back(run_job("exp:" + c.id, jobs::kKindExport,
                            [&] { return export_clip_job("exp:" + c.id, clip_to_render(c), "vertical"); }));
  }
  const fs::path montage = run_job("mont:vertical:prueba", jobs::kKindMontage, [&] {
    std::vector<ClipToRender> to_render;
    for (const clips::ClipRecord& c : clips) to_render.push_back(clip_to_render(c));
    return montage_job("mont:vertical:prueba", to_render, "vertical");
  });
  ASSERT_TRUE(fs::is_regular_file(montage));

  const std::vector<double> times = frame_times(montage);
  std::vector<std::size_t> counts;
  double parts_length = 0;
  for (const fs::path& video : alone) {
    counts.push_back(frame_times(video).size());
    parts_length += stream_span(video, "v:0").length;
  }
  std::size_t total = 0;
  for (std::size_t n : counts) total += n;
  ASSERT_EQ(times.size(), total) << "frames of the montage against its clips exported alone";

  // Every step from one frame to the next is one sixtieth of a second.
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_NEAR(times[i] - times[i - 1], 1.0 / 60, 0.002) << "after frame " << i - 1;
  }
  const std::string rate =
      run_ok("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=avg_frame_rate", "-of", "csv=p=0", path_to_utf8(montage)});
  EXPECT_EQ(rate.substr(0, rate.find_first_of("\r\n")), "60/1");

  // The length of picture and sound: the parts' together, within a frame.
  const StreamSpan picture = stream_span(montage, "v:0"), sound = stream_span(montage, "a:0");
  EXPECT_NEAR(picture.length, parts_length, 1.0 / 60 + 1e-3);
  EXPECT_NEAR(sound.start + sound.length, picture.start + picture.length, 1.0 / 60 + 1e-3);

  // Each part's first and last frames are those of its clip exported alone,
  // at the places the frame counts give them; a frame off shows another
  // picture (the test pictures move every frame).
  std::size_t first = 0;
  for (std::size_t k = 0; k < alone.size(); ++k) {
    for (std::size_t at : {std::size_t{0}, counts[k] - 1}) {
      const fs::path mine = root_ / ("m" + std::to_string(k) + "_" + std::to_string(at) + ".png");
      const fs::path own = root_ / ("e" + std::to_string(k) + "_" + std::to_string(at) + ".png");
      const std::vector<double> psnr = test::frame_psnr(
          frame_picture(alone[k], at, own), frame_picture(montage, first + at, mine));
      ASSERT_EQ(psnr.size(), 1u);
      EXPECT_GE(psnr[0], 40.0) << "part " << k << ", frame " << at;
    }
    first += counts[k];
  }
}

TEST_F(Montage, APartFromAClipWithoutSoundHasItsPlannedFrames) {
  // A clip with no sound stream gets a made silent track as a montage part
  // (so every part carries sound); its picture is held only to its own
  // planned frames, never to a length rounded to the millisecond (which
  // kept a frame more, the last picture held), and each stretch run into
  // from normal speed (one kill, two) keeps its place on the line, so no
  // frame is dropped or repeated when the part is written at 60 a second.
  // Rendered as the montage renders its parts, with blended slow motion as
  // the user had it.
  std::ofstream(root_ / "data" / "tolvana.ini", std::ios::app) << "cuadros_lentos = mezcla\n";
  const std::vector<std::vector<double>> kills_of = {{5.0}, {2.0, 5.0}};
  for (std::size_t k = 0; k < kills_of.size(); ++k) {
    SCOPED_TRACE("kills: " + std::to_string(kills_of[k].size()));
    const clips::ClipRecord c = clip("10-00-0" + std::to_string(k) + "_mudo", "320x180", 60, 8.0,
                                     "testsrc2", kills_of[k], false);
    auto probe = ffmpeg::media_probe(c.path, std::chrono::seconds(60), {});
    ASSERT_TRUE(probe);
    ASSERT_FALSE(probe->has_audio);
    const std::vector<RenderSegment> plan =
        edit::clip_effective_edit(c, probe->duration, clips::slow_motion_defaults()).timeline.tramos;
    ExportOptions options = export_options_load("vertical");
    options.silent_track = true;
    options.sound_pcm = true;
    const std::string key = "parte_muda_" + std::to_string(k);
    ASSERT_TRUE(jobs::job_register(key, jobs::kKindExport, key, std::nullopt));
    const fs::path work = work_folder_prepare(key, options);
    const fs::path part = root_ / ("parte_0" + std::to_string(k) + ".mov");
    const Status made = render_clip(key, c.path, part, plan, *probe, options, work, 0, 100);
    ASSERT_TRUE(made) << made.error();
    const long long planned = ffmpeg::placed_frames(ffmpeg::segment_places(plan, probe->duration));
    EXPECT_EQ(static_cast<long long>(frame_times(part).size()), planned);
    EXPECT_NEAR(stream_span(part, "a:0").length, static_cast<double>(planned) / 60, 1e-3);
  }
}

// A montage of a clip without sound (a made silent track) and one with it,
// slowed by blending as the user had it: the joined video holds exactly the
// frames its parts were planned to have, picture and sound as long.
TEST_F(Montage, AMixedMontageHasTheFramesOfItsPlans) {
  std::ofstream(root_ / "data" / "tolvana.ini", std::ios::app) << "cuadros_lentos = mezcla\n";
  const std::vector<clips::ClipRecord> clips = {
      clip("10-00-00_mudo", "320x180", 60, 8.0, "testsrc2", {2.0, 5.0}, false),
      clip("11-00-00_sonido", "320x180", 60, 6.0, "testsrc2", {3.0}),
  };
  std::vector<ClipToRender> to_render;
  for (const clips::ClipRecord& c : clips) to_render.push_back(clip_to_render(c));
  const fs::path montage = run_job("mont:vertical:mezcla", jobs::kKindMontage, [&] {
    return montage_job("mont:vertical:mezcla", to_render, "vertical");
  });
  ASSERT_TRUE(fs::is_regular_file(montage));
  // Each part's plan as the montage made it: by then the flashes of its
  // kills were found, and they place the slow parts.
  long long planned = 0;
  for (const ClipToRender& c : to_render) {
    auto probe = ffmpeg::media_probe(c.clip.path, std::chrono::seconds(60), {});
    ASSERT_TRUE(probe);
    const std::vector<RenderSegment> plan =
        edit::clip_effective_edit(c.clip, probe->duration, clips::slow_motion_defaults(), c.edit)
            .timeline.tramos;
    planned += ffmpeg::placed_frames(ffmpeg::segment_places(plan, probe->duration));
  }
  EXPECT_EQ(static_cast<long long>(frame_times(montage).size()), planned);
  const StreamSpan picture = stream_span(montage, "v:0"), sound = stream_span(montage, "a:0");
  EXPECT_NEAR(picture.length, static_cast<double>(planned) / 60, 1e-3);
  EXPECT_NEAR(sound.start + sound.length, picture.start + picture.length, 1.0 / 60 + 1e-3);
}

}  // namespace
}  // namespace tlv::exporting
