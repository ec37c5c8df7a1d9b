#include "ffmpeg/join.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "exporting/exporting.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/run.h"
#include "jobs/jobs.h"
#include "support.h"
#include "os/process.h"
#include "support/wait.h"

namespace tlv::exporting {
namespace {

namespace fs = std::filesystem;

// A tiny clip by ffmpeg itself: testsrc2, with a tone when `tone`.
void make_clip(const fs::path& path, double seconds, bool tone) {
  os::SpawnOptions o;
  o.program = *ffmpeg::ffmpeg_path();
  const std::string d = std::to_string(seconds);
  o.args = {"-hide_banner", "-v",    "error", "-y",
            "-f",           "lavfi", "-i",    "testsrc2=s=160x90:r=30:d=" + d};
  if (tone) o.args.insert(o.args.end(), {"-f", "lavfi", "-i", "sine=sample_rate=48000:d=" + d});
  o.args.insert(o.args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (tone) o.args.insert(o.args.end(), {"-c:a", "aac", "-shortest"});
  o.args.push_back(path_to_utf8(path));
  auto run = os::run_capture(o, tlv::test::kToolBound);
  ASSERT_TRUE(run && run->exit_code == 0);
}

class Join : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ffmpeg::ffmpeg_path()) GTEST_SKIP() << "no ffmpeg";
    jobs::job_table_reset_for_tests();
    ASSERT_TRUE(jobs::job_register(key, "montaje", "t", std::nullopt));
    work = tmp.path() / "trabajo";
    fs::create_directories(work);
  }
  testing::TempFolder tmp;
  std::string key = "mont:vertical:2026-12-14 10:00:00";
  fs::path work;
};

TEST_F(Join, PartsOneAfterTheOther) {
  make_clip(work / "parte_00.mp4", 1, true);
  make_clip(work / "parte_01.mp4", 2, true);
  const fs::path out = tmp.path() / "it's here" / "m.mp4";
  fs::create_directories(out.parent_path());
  ASSERT_TRUE(
      ffmpeg::concat_videos(key, {work / "parte_00.mp4", work / "parte_01.mp4"}, out, work));
  auto probe = ffmpeg::media_probe(out, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe);
  EXPECT_NEAR(probe->duration, 3.0, 0.2);
  EXPECT_TRUE(probe->has_audio);
}

TEST_F(Join, EmptyListFailsWithFfmpegsWords) {
  const Status s = ffmpeg::concat_videos(key, {}, tmp.path() / "m.mp4", work);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().starts_with("ffmpeg falló: ")) << s.error();
  EXPECT_TRUE(fs::exists(work / "lista.txt"));
}

TEST_F(Join, CancelledBeforeTheCall) {
  ASSERT_TRUE(jobs::job_cancel(key));
  const Status s = ffmpeg::concat_videos(key, {work / "x.mp4"}, tmp.path() / "m.mp4", work);
  EXPECT_EQ(s.error(), "Cancelado");
  EXPECT_EQ(testing::read_all(work / "lista.txt"), "file '" + path_to_utf8(work / "x.mp4") + "'\n");
}

TEST_F(Join, RemixCutsToTheLengthWithTheSong) {
  make_clip(work / "v.mp4", 2, true);
  make_clip(work / "song.mp4", 1, true);
  ffmpeg::RemixSpec spec;
  spec.song = ffmpeg::RemixSong{work / "song.mp4", 0.2, 0.5, 0.5};
  spec.sounds = {{work / "song.mp4", 1.0, 1.0}};
  const fs::path out = tmp.path() / "r.mp4";
  ASSERT_TRUE(ffmpeg::audio_remix(key, work / "v.mp4", out, work, 1.5, spec));
  auto probe = ffmpeg::media_probe(out, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->has_audio);
  EXPECT_EQ(probe->width, 160u);

  const Status missing =
      ffmpeg::audio_remix(key, work / "v.mp4", tmp.path() / "r2.mp4", work, 1.5,
                          ffmpeg::RemixSpec{ffmpeg::RemixSong{work / "no.mp3"}, {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("ffmpeg falló: ")) << missing.error();
}

// What ffmpeg prints on its output for `args` after the input file.
std::string ffmpeg_out(const fs::path& file, std::vector<std::string> args) {
  os::SpawnOptions o;
  o.program = *ffmpeg::ffmpeg_path();
  o.args = {"-hide_banner", "-v", "error", "-i", path_to_utf8(file)};
  o.args.insert(o.args.end(), args.begin(), args.end());
  auto run = os::run_capture(o, std::chrono::minutes(2));
  EXPECT_TRUE(run && run->exit_code == 0);
  return run ? run->out : std::string();
}

// The sound's RMS level in dB for every quarter second.
std::vector<double> quarter_levels(const fs::path& file) {
  const std::string text = ffmpeg_out(
      file, {"-map", "0:a", "-af",
             "asetnsamples=n=12000,astats=metadata=1:reset=1,ametadata=print:key=lavfi.astats."
             "Overall.RMS_level:file=-",
             "-f", "null", "-"});
  std::vector<double> levels;
  const std::string key = "RMS_level=";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    levels.push_back(std::stod(text.substr(at + key.size())));
  }
  return levels;
}

// When the first sample as loud as `level` sounds, in seconds from the start
// of the file's sound; -1 if none does.
double first_loud(const fs::path& file, float level) {
  const std::string bytes =
      ffmpeg_out(file, {"-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
  for (std::size_t k = 0; k + sizeof(float) <= bytes.size(); k += sizeof(float)) {
    float x = 0;
    std::memcpy(&x, bytes.data() + k, sizeof x);
    if (std::abs(x) >= level) return static_cast<double>(k / sizeof(float)) / 48000;
  }
  return -1;
}

TEST_F(Join, ARemixKeepsTheVideosSoundOnItsPicture) {
  // The limiter looks ahead before it lowers a peak; the remix takes its
  // look-ahead back, so a click of the video's own sound stays where it was.
  os::SpawnOptions o;
  o.program = *ffmpeg::ffmpeg_path();
  o.args = {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=s=160x90:r=30:d=2", "-f", "lavfi", "-i",
            "aevalsrc='0.5*between(t,0.7,0.71)':s=48000:d=2", "-c:v", "libx264", "-preset",
            "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", path_to_utf8(work / "v.mov")};
  auto made = os::run_capture(o, tlv::test::kToolBound);
  ASSERT_TRUE(made && made->exit_code == 0);
  const fs::path out = tmp.path() / "r.mp4";
  ASSERT_TRUE(ffmpeg::audio_remix(key, work / "v.mov", out, work, 1.5, ffmpeg::RemixSpec{}));
  const double before = first_loud(work / "v.mov", 0.3f), after = first_loud(out, 0.3f);
  ASSERT_GT(before, 0.69);
  EXPECT_NEAR(after, before, 0.001);
}

// Joining and mixing in one run gives what joining and then remixing the
// joined file gave: the same picture packets, the same length, and the song
// and the effect sound at the same levels at the same times.
TEST_F(Join, JoinAndRemixInOneRunMatchesTheTwoPasses) {
  make_clip(work / "parte_00.mp4", 1, true);
  make_clip(work / "parte_01.mp4", 2, true);
  // Song and effect at other pitches than the parts' tone, so the mix adds
  // their power whatever their phases.
  for (const auto& [name, tone] : {std::pair{"song.wav", "sine=frequency=660:d=1"},
                                   std::pair{"golpe.wav", "sine=frequency=1000:d=0.5"}}) {
    ffmpeg_out(work / "parte_00.mp4",
               {"-f", "lavfi", "-i", tone, "-map", "1:a", "-y", path_to_utf8(work / name)});
  }
  const std::vector<fs::path> parts = {work / "parte_00.mp4", work / "parte_01.mp4"};
  ffmpeg::RemixSpec spec;
  spec.song = ffmpeg::RemixSong{work / "song.wav", 0.2, 0.5, 0.5};
  spec.sounds = {{work / "golpe.wav", 1.6, 2.0}};
  const double length = 3.0;

  const fs::path joined = work / "unido.mp4", two = tmp.path() / "dos.mp4";
  ASSERT_TRUE(ffmpeg::concat_videos(key, parts, joined, work));
  ASSERT_TRUE(ffmpeg::audio_remix(key, joined, two, work, length, spec));
  const fs::path one = tmp.path() / "una.mp4";
  ASSERT_TRUE(ffmpeg::join_remix(key, parts, one, work, length, spec, std::nullopt));

  const auto md5 = [](const fs::path& f) {
    return ffmpeg_out(f, {"-map", "0:v", "-c", "copy", "-f", "md5", "-"});
  };
  EXPECT_EQ(md5(one), md5(two));
  auto a = ffmpeg::media_probe(one, ffmpeg::kProbeLimit, {});
  auto b = ffmpeg::media_probe(two, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->has_audio);
  EXPECT_NEAR(a->duration, b->duration, 0.05);
  const std::vector<double> mine = quarter_levels(one), old = quarter_levels(two);
  ASSERT_EQ(mine.size(), old.size());
  ASSERT_GE(mine.size(), 12u);
  // Quarters inside the length: past it both hold only the encoder's
  // padding, which differs now that the two passes encode the sound twice.
  for (std::size_t i = 0; i < mine.size() && static_cast<double>(i) * 0.25 < length; ++i) {
    EXPECT_NEAR(mine[i], old[i], 1.0) << "quarter " << i;
  }
  // The effect sound is there: the quarter after its start is louder than
  // the quarter before it.
  EXPECT_GT(mine[7], mine[5] + 3);
}

}  // namespace
}  // namespace tlv::exporting
