#include "ffmpeg/join.h"

#include <gtest/gtest.h>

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
  core::SpawnOptions o;
  o.program = *ffmpeg::ffmpeg_path();
  const std::string d = std::to_string(seconds);
  o.args = {"-hide_banner", "-v",    "error", "-y",
            "-f",           "lavfi", "-i",    "testsrc2=s=160x90:r=30:d=" + d};
  if (tone) o.args.insert(o.args.end(), {"-f", "lavfi", "-i", "sine=sample_rate=48000:d=" + d});
  o.args.insert(o.args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (tone) o.args.insert(o.args.end(), {"-c:a", "aac", "-shortest"});
  o.args.push_back(path_to_utf8(path));
  auto run = core::run_capture(o, tlv::test::kToolBound);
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

}  // namespace
}  // namespace tlv::exporting
