// The cover beside a finished video, grabbed by the real ffmpeg from a clip
// that is red for its first second and blue after.
#include <gtest/gtest.h>

#include <cmath>

#include "exporting/outputs.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "support.h"

namespace tlv::exporting {
namespace {

namespace fs = std::filesystem;

class Cover : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ffmpeg::ffmpeg_path()) GTEST_SKIP() << "no ffmpeg";
    video = tmp.path() / "salida" / "el video.mp4";
    fs::create_directories(video.parent_path());
    auto made = ffmpeg::short_run(
        ffmpeg::Tool::ffmpeg,
        {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=320x240:r=10:d=1",
         "-f", "lavfi", "-i", "color=c=blue:s=320x240:r=10:d=1", "-filter_complex",
         "[0:v][1:v]concat=n=2:v=1", "-pix_fmt", "yuv420p", path_to_utf8(video)},
        false, std::chrono::minutes(2), {});
    ASSERT_TRUE(made && made->exit_code == 0);
  }
  // The picture's mean colour as one RGB pixel.
  static std::string mean_colour(const fs::path& picture) {
    auto pixel = ffmpeg::short_run(ffmpeg::Tool::ffmpeg,
                                   {"-v", "error", "-i", path_to_utf8(picture), "-vf", "scale=1:1",
                                    "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                   true, std::chrono::minutes(1), {});
    return pixel ? pixel->out : std::string();
  }
  testing::TempFolder tmp;
  fs::path video;
};

// The frame a seek to the time finds; from the last frame's start (1.9 s)
// on, within it, at the video's end or past it, the last frame.
TEST_F(Cover, TheFrameAtTheCoverTimeAtFullSize) {
  struct Case {
    double seconds;
    bool blue;
  };
  for (const Case& c : {Case{1.5, true}, Case{0.2, false}, Case{-3, false},
                        Case{std::nan(""), false}, Case{1.95, true}, Case{2.0, true},
                        Case{7, true}}) {
    SCOPED_TRACE(c.seconds);
    const fs::path picture = tmp.path() / "salida" / "el video.jpg";
    fs::remove(picture);
    const Status made = cover_frame(video, c.seconds, picture);
    EXPECT_TRUE(made) << made.error();
    ASSERT_TRUE(fs::is_regular_file(picture));
    EXPECT_TRUE(testing::read_all(picture).starts_with("\xFF\xD8")) << "no JPEG";
    auto info = ffmpeg::media_probe(picture, ffmpeg::kProbeLimit, {});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->width, 320u);
    EXPECT_EQ(info->height, 240u);
    const std::string rgb = mean_colour(picture);
    ASSERT_EQ(rgb.size(), 3u);
    const auto red = static_cast<unsigned char>(rgb[0]);
    const auto blue = static_cast<unsigned char>(rgb[2]);
    EXPECT_GT(c.blue ? blue : red, 180);
    EXPECT_LT(c.blue ? red : blue, 80);
  }
}

// A video ffmpeg cannot read leaves no picture and nothing half-made, and
// ffmpeg's reason is told (not the folder, which took the picture's
// temporary file well).
TEST_F(Cover, NoPictureFromAnUnreadableVideo) {
  const fs::path folder = tmp.path() / "roto";
  testing::write_all(folder / "roto.mp4", "no es un video");
  const Status made = cover_frame(folder / "roto.mp4", 1, folder / "roto.jpg");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("ffmpeg no pudo sacar el cuadro: ")) << made.error();
  EXPECT_NE(made.error().find("Invalid data"), std::string::npos) << made.error();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(path_to_utf8(entry.path().filename()));
  EXPECT_EQ(left, std::vector<std::string>{"roto.mp4"});
}

}  // namespace
}  // namespace tlv::exporting
