// The short runs of ffmpeg and ffprobe against stand-in scripts in the
// program's tools folder, and the frame grab with the real ffmpeg.
#include "ffmpeg/bounded.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "ffmpeg/ffmpeg.h"
#include "support/program_folder.h"
#include "os/process.h"
#include "os/system.h"

namespace tlv::ffmpeg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A tool that writes its process id and then sleeps for ten minutes: only a
// kill ends it within a test's life.
constexpr const char* kHanging = "#!/bin/sh\necho $$ > \"$0.pid\"\nexec /bin/sleep 600\n";

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = os::env_get("PATH");
    // Only the tools folder: the system's own ffmpeg must not answer.
    os::env_set("PATH", path_to_utf8(folder_.path() / "sin-programas"));
  }
  void TearDown() override {
    if (path_) os::env_set("PATH", *path_);
  }
  fs::path tool(const char* name, const std::string& script) {
    const fs::path path = folder_.path() / "tools" / "ffmpeg" / name;
    test::write_bytes(path, script);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
    return path;
  }
  // Whether the process that the stand-in `path` recorded still exists.
  static bool still_running(const fs::path& path) {
    const std::string text = test::read_bytes(path_from_utf8(path_to_utf8(path) + ".pid"));
    if (text.empty()) return false;
    return ::kill(static_cast<pid_t>(std::stol(text)), 0) == 0;
  }
  test::ProgramFolder folder_{"tlv_bounded_"};
  std::optional<std::string> path_;
};

TEST_F(Tools, AHangingToolIsKilledAtTheLimit) {
  const fs::path ffmpeg = tool("ffmpeg", kHanging);
  auto run = short_run(Tool::ffmpeg, {"-version"}, true, 300ms, {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kFfmpegTimedOut);
  EXPECT_FALSE(still_running(ffmpeg));

  const fs::path ffprobe = tool("ffprobe", kHanging);
  auto report = probe_report(folder_.path() / "a.mp4", 300ms, {});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), kFfprobeTimedOut);
  EXPECT_FALSE(still_running(ffprobe));
  // For a clip, a hanging ffprobe reads as an unreadable file.
  auto probe = media_probe(folder_.path() / "a.mp4", 300ms, {});
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), "ffprobe no pudo leer el clip");
}

TEST_F(Tools, TheCancelHookStopsTheRun) {
  const fs::path ffmpeg = tool("ffmpeg", kHanging);
  // Answers true once the tool is surely running; the limit is far away.
  std::atomic<int> asked{0};
  auto cancel = [&] {
    ++asked;
    return fs::exists(path_from_utf8(path_to_utf8(ffmpeg) + ".pid"));
  };
  auto run = short_run(Tool::ffmpeg, {}, false, std::chrono::minutes(30), cancel);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kCancelled);
  EXPECT_GE(asked.load(), 2);
  EXPECT_FALSE(still_running(ffmpeg));

  // Asked before the start too: nothing runs for a cancelled job.
  fs::remove(path_from_utf8(path_to_utf8(ffmpeg) + ".pid"));
  run = short_run(Tool::ffmpeg, {}, false, std::chrono::minutes(30), [] { return true; });
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kCancelled);
  EXPECT_FALSE(fs::exists(path_from_utf8(path_to_utf8(ffmpeg) + ".pid")));
}

TEST_F(Tools, OutputAndExitCode) {
  tool("ffmpeg", "#!/bin/sh\nprintf '%s|' \"$@\"\nexit 3\n");
  tool("ffprobe",
       "#!/bin/sh\necho '{\"format\": {\"duration\": \"12.5\"}, \"streams\": [{\"codec_type\": "
       "\"audio\"}]}'\n");
  auto run = short_run(Tool::ffmpeg, {"-i", "a b"}, true, 10s, {});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->out, "-i|a b|");
  run = short_run(Tool::ffmpeg, {"-i", "a b"}, false, 10s, {});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "");
  // Streamed: the output goes to the sink as it comes, nothing is kept.
  std::string streamed;
  auto code = streamed_run(
      Tool::ffmpeg, {"-i", "a b"}, [&](std::string_view piece) { streamed.append(piece); }, 10s,
      {});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(streamed, "-i|a b|");

  auto report = probe_report(folder_.path() / "a.mp3", 10s, {});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report_duration(*report), 12.5);
  // A song has no video: the clip probe refuses it, the report does not.
  auto probe = media_probe(folder_.path() / "a.mp3", 10s, {});
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), "el clip no tiene video");
}

TEST_F(Tools, MissingTools) {
  auto run = short_run(Tool::ffmpeg, {}, false, 10s, {});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kMissingFfmpeg);
  tool("ffmpeg", "#!/bin/sh\nexit 0\n");
  auto report = probe_report(folder_.path() / "a.mp3", 10s, {});
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "falta ffprobe (descarga ffmpeg en Ajustes)");
}

TEST(ReportDuration, Table) {
  struct Case {
    const char* report;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {R"({"format": {"duration": "3.250000"}})", 3.25},
      {R"({"format": {"duration": "N/A"}})", std::nullopt},
      {R"({"format": {"duration": "-1"}})", std::nullopt},
      {R"({"format": {"duration": 3.25}})", std::nullopt},
      {R"({"format": {}})", std::nullopt},
      {R"({"streams": []})", std::nullopt},
      {R"([1, 2])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(report_duration(Json::parse(c.report)), c.seconds);
  }
}

// The real ffmpeg on a clip that is red for its first second and blue after.
class Grab : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = folder_.path() / "dos colores.mp4";
    auto made = short_run(Tool::ffmpeg,
                          {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                           "color=c=red:s=320x240:r=10:d=1", "-f", "lavfi", "-i",
                           "color=c=blue:s=320x240:r=10:d=1", "-filter_complex",
                           "[0:v][1:v]concat=n=2:v=1", "-pix_fmt", "yuv420p", path_to_utf8(clip_)},
                          false, std::chrono::minutes(2), {});
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? "ffmpeg falló" : made.error());
  }
  // The picture's size and its mean colour as one RGB pixel.
  static std::pair<ProbeInfo, std::string> look(const fs::path& picture) {
    auto probe = media_probe(picture, kProbeLimit, {});
    EXPECT_TRUE(probe) << (probe ? "" : probe.error());
    auto pixel = short_run(Tool::ffmpeg,
                           {"-v", "error", "-i", path_to_utf8(picture), "-vf", "scale=1:1",
                            "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                           true, std::chrono::minutes(1), {});
    EXPECT_TRUE(pixel && pixel->out.size() == 3);
    return {probe.value_or(ProbeInfo{}), pixel ? pixel->out : std::string()};
  }
  static bool reddish(const std::string& rgb) {
    return rgb.size() == 3 && static_cast<unsigned char>(rgb[0]) > 180 &&
           static_cast<unsigned char>(rgb[2]) < 80;
  }
  static bool bluish(const std::string& rgb) {
    return rgb.size() == 3 && static_cast<unsigned char>(rgb[2]) > 180 &&
           static_cast<unsigned char>(rgb[0]) < 80;
  }
  test::ProgramFolder folder_{"tlv_grab_"};
  fs::path clip_;
};

TEST_F(Grab, TheFrameAtTheTimeAsked) {
  struct Case {
    double seconds;
    std::optional<std::uint32_t> width;
    bool blue;
    std::uint32_t w, h;
  };
  const Case cases[] = {{-3, std::nullopt, false, 320, 240},
                        {std::nan(""), 160, false, 160, 120},
                        {1.5, std::nullopt, true, 320, 240},
                        {1.5, 101, true, 101, 76}};
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    FrameGrab grab{clip_, c.seconds, c.width, 2};
    const fs::path picture = folder_.path() / ("cuadro " + std::to_string(i++) + ".jpg");
    ASSERT_TRUE(frame_grab_file(grab, picture, kFrameGrabLimit, {}));
    auto [info, rgb] = look(picture);
    EXPECT_EQ(info.width, c.w);
    EXPECT_EQ(info.height, c.h);
    EXPECT_TRUE(c.blue ? bluish(rgb) : reddish(rgb));

    auto bytes = frame_grab_bytes(grab, kFrameGrabLimit, {});
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(bytes->starts_with("\xFF\xD8")) << "no JPEG";
  }
}

TEST_F(Grab, NothingWrittenForAnUnreadableVideo) {
  test::write_bytes(folder_.path() / "roto.mp4", "no es un video");
  const fs::path picture = folder_.path() / "cuadro.jpg";
  FrameGrab grab{folder_.path() / "roto.mp4", 0, std::nullopt, 2};
  auto made = frame_grab_file(grab, picture, kFrameGrabLimit, {});
  ASSERT_FALSE(made);
  // ffmpeg's own reason follows, so a missing cover is told by its cause.
  EXPECT_TRUE(made.error().starts_with("ffmpeg no pudo sacar el cuadro: ")) << made.error();
  EXPECT_NE(made.error().find("roto.mp4"), std::string::npos) << made.error();
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_FALSE(frame_grab_bytes(grab, kFrameGrabLimit, {}));
}

}  // namespace
}  // namespace tlv::ffmpeg
