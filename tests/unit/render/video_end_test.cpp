// Exports read back at the video's end, through the export job itself: a
// cover whose second is the video's last moment is its last picture, and a
// clip whose sound goes on past its picture ends with its last picture
// instead of holding it while the sound plays on.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>

#include "clips/clips.h"
#include "edit/edit.h"
#include "exporting/jobs.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "media_fixture.h"
#include "os/system.h"
#include "timed_clip.h"

using namespace render_test;
using namespace tlv;

namespace {

class VideoEnd : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    if (!ffmpeg::ffmpeg_path()) GTEST_SKIP() << "no ffmpeg";
    fs::create_directories(root / "data");
    // No watermark over the picture whose frames are read back.
    std::ofstream(root / "data" / "tolvana.ini")
        << "[video]\ncodificador = x264\nmarca_animada = no\n";
    tlv::os::env_set("TLV_CLIPS", path_to_utf8(clips_));
    tlv::os::env_set("TLV_OUT", path_to_utf8(root / "salida"));
  }
  void TearDown() override {
    tlv::os::env_unset("TLV_CLIPS");
    tlv::os::env_unset("TLV_OUT");
  }

  // Where the recorder's clip `name` of the day lies.
  fs::path clip_file(const std::string& name) const {
    const fs::path video = clips_ / path_from_utf8(id_of(name));
    fs::create_directories(video.parent_path());
    return video;
  }
  static std::string id_of(const std::string& name) {
    return "2026-12-04/Bajas/MRV_2026-12-04_" + name + ".mp4";
  }
  // The clip `name`, made at clip_file(name), with its sidecar holding
  // `events`.
  clips::ClipRecord recorded(const std::string& name, const Json& events) {
    fs::path sidecar = clip_file(name);
    sidecar.replace_extension(".json");
    EXPECT_TRUE(json_write_atomic(sidecar, Json{{"eventos", events}}));
    std::optional<clips::ClipRecord> clip = clips::clip_by_id(id_of(name));
    EXPECT_TRUE(clip) << name;
    return clip.value_or(clips::ClipRecord{});
  }

  // The clip exported as a job does it, horizontal: the 16:9 clip fills
  // the picture. Its video.
  fs::path exported(const clips::ClipRecord& clip, jobs::JobOutcome& outcome) {
    const std::string key = "exp:horizontal:" + clip.id;
    EXPECT_TRUE(jobs::job_register(key, jobs::kKindExport, key, std::nullopt));
    outcome = exporting::export_clip_job(key, exporting::clip_to_render(clip), "horizontal");
    EXPECT_TRUE(outcome.ok) << outcome.error;
    return path_from_utf8(outcome.salida.value_or(""));
  }

  // The plan the job renders, from the clip file's probe and its flashes.
  static edit::EditTimeline plan_of(const clips::ClipRecord& clip) {
    (void)clips::kill_flashes_detect(clip, {});
    const auto probe = ffmpeg::media_probe(clip.path, ffmpeg::kProbeLimit, {});
    EXPECT_TRUE(probe) << (probe ? "" : probe.error());
    return edit::clip_effective_edit(clip, probe ? probe->duration : 0,
                                     clips::slow_motion_defaults())
        .timeline;
  }

  const fs::path clips_ = root / "clips";
};

// A cover whose second is the video's last moment: the automatic plan that
// stops 0.2 s before the player's killcam while its kill (the cover) comes
// after that, and a manual edit whose kept piece ends on the kill. The cover
// file is there and shows the moment the video's last frame shows (not the
// one before it, a few milliseconds of the slowed clip earlier), and the
// job tells of nothing missing.
TEST_F(VideoEnd, ACoverAtTheVideosEndIsItsLastFrame) {
  struct Case {
    const char* name;
    Json events;
    std::optional<Json> edit;
  };
  const Case cases[] = {
      {"10-00-00_killcam",
       Json::array({{{"tipo", "baja"}, {"segundo", 5.0}},
                    {{"tipo", "killcam"}, {"segundo", 5.1}},
                    {{"tipo", "fin_killcam"}, {"segundo", 8.0}}}),
       std::nullopt},
      {"11-00-00_editado", Json::array({{{"tipo", "baja"}, {"segundo", 5.0}}}),
       Json{{"piezas", Json::array({{{"a", 0}, {"b", 2}, {"on", false}},
                                    {{"a", 2}, {"b", 5}, {"on", true}},
                                    {{"a", 5}, {"b", 9}, {"on", false}}})},
            {"lentos", Json::array({{{"evento", "Baja"}, {"a", 4.6}, {"b", 5.0}}})},
            {"piezas_auto", false},
            {"lentos_auto", false}}},
  };
  const double origin = 3;  // the bar shows 3 s to about 5.7 s
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_moment_clip(clip_file(c.name), k60, 9, origin, kBeeps);
    const clips::ClipRecord clip = recorded(c.name, c.events);
    if (c.edit) {
      ASSERT_TRUE(edit::edit_write(clip.id, *c.edit).has_value());
    }
    // The case is the one meant: the cover second maps to the video's end.
    const edit::EditTimeline plan = plan_of(clip);
    ASSERT_NEAR(exporting::cover_time(plan.tramos, plan.portada), plan.salida, 1e-9);

    jobs::JobOutcome outcome;
    const fs::path video = exported(clip, outcome);
    EXPECT_FALSE(outcome.notice) << *outcome.notice;
    const fs::path cover = exporting::companion_path(video, "jpg");
    ASSERT_TRUE(fs::is_regular_file(cover));

    const std::vector<double> moments = shown_moments(video, origin);
    const std::vector<double> shown = shown_moments(cover, origin);
    ASSERT_GT(moments.size(), 2u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(moments.back(), plan.fin, 0.02) << "the video ends where its plan does";
    EXPECT_NEAR(shown[0], moments.back(), 0.001) << "the cover is not the last frame";
    EXPECT_GT(std::abs(shown[0] - moments[moments.size() - 2]), 0.002)
        << "the cover is the frame before the last";
  }
}

// A 29.97 fps picture of 10.01 s whose sound starts 0.5 s late and so goes
// on to 10.5 s, with a kill at 8.0 (the plan would keep 2.5 s after it): the
// plan ends at the last picture, and the video's last frames step through
// the clip's last frames up to its very last, none held longer than the
// clip holds it (two output frames, three where the rates' 1.001 puts one
// more).
TEST_F(VideoEnd, SoundPastThePictureDoesNotHoldTheLastPicture) {
  const double origin = 7.5;  // the bar shows 7.5 s to about 10.2 s
  const std::string bar = "format=yuv420p,geq=lum='16+50*max(0,4-abs(X-23.5-100*(T-" +
                          std::to_string(origin) + ")))':cb=128:cr=128";
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
          "color=c=black:s=320x180:r=30000/1001:d=10.01", "-itsoffset", "0.5", "-f", "lavfi",
          "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-map", "0:v", "-map", "1:a",
          "-vf", bar, "-c:v", "libx264", "-preset", "ultrafast", "-crf", "12", "-g", "30", "-c:a",
          "aac", clip_file("12-00-00_sonido").string()});
  const clips::ClipRecord clip =
      recorded("12-00-00_sonido", Json::array({{{"tipo", "baja"}, {"segundo", 8.0}}}));
  const double picture_end = 300 * 1001.0 / 30000;  // 10.01
  const double last_picture = 299 * 1001.0 / 30000;
  EXPECT_NEAR(plan_of(clip).fin, picture_end, 1e-6);

  jobs::JobOutcome outcome;
  const fs::path video = exported(clip, outcome);
  const std::vector<double> moments = shown_moments(video, origin);
  ASSERT_GT(moments.size(), 60u);
  EXPECT_NEAR(moments.back(), last_picture, 0.002);
  std::size_t held = 1;
  while (held < moments.size() &&
         std::abs(moments[moments.size() - 1 - held] - moments.back()) < 0.002) {
    ++held;
  }
  EXPECT_LE(held, 3u) << "the last picture is held " << held << " frames";
}

}  // namespace
