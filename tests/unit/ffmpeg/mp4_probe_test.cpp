// The MP4 header read held to ffprobe on files the real ffmpeg writes: where
// it answers, it answers what ffprobe does; where it does not, the probe is
// ffprobe's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/mp4_header.h"
#include "support/program_folder.h"
#include "support/wait.h"

namespace tlv::ffmpeg {
namespace {

namespace fs = std::filesystem;

struct Made {
  const char* name;
  std::vector<std::string> args;  // between the inputs and the output
  bool read;                      // whether the header read answers
  const char* file = "clip.mp4";
  const char* picture = "testsrc2=s=320x240:r=30:d=2";
  const char* sound = "sine=frequency=440:sample_rate=48000:duration=2";
};

TEST(Mp4Probe, SameAsFfprobe) {
  const Made cases[] = {
      {"picture and sound, index at the end", {"-c:v", "libx264", "-c:a", "aac"}, true},
      {"index at the start", {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}, true},
      {"picture only", {"-map", "0:v", "-c:v", "libx264"}, true},
      {"odd size",
       {"-c:v", "libx264", "-c:a", "aac"},
       true,
       "clip.mp4",
       "testsrc2=s=854x480:r=60:d=1.5"},
      {"sound longer than the picture",
       {"-c:v", "libx264", "-c:a", "aac"},
       true,
       "clip.mp4",
       "testsrc2=s=320x240:r=30:d=1",
       "sine=frequency=440:sample_rate=48000:duration=3"},
      {"turned", {"-c:v", "libx264", "-c:a", "aac", "-metadata:s:v:0", "rotate=90"}, true},
      {"QuickTime", {"-c:v", "libx264", "-c:a", "aac"}, true, "clip.mov"},
      {"fragments",
       {"-c:v", "libx264", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"},
       false},
      {"sound only", {"-map", "1:a", "-c:a", "aac"}, false, "clip.m4a"},
      {"Matroska", {"-c:v", "libx264", "-c:a", "aac"}, false, "clip.mkv"},
  };
  test::ProgramFolder folder("tlv_mp4_probe_");
  for (const Made& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder.path() / c.file;
    std::error_code ec;
    fs::remove(file, ec);
    std::vector<std::string> args = {"-hide_banner", "-v",      "error", "-y",    "-f", "lavfi",
                                     "-i",           c.picture, "-f",    "lavfi", "-i", c.sound};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(path_to_utf8(file));
    auto made = short_run(Tool::ffmpeg, args, false, test::kToolBound, {});
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? "ffmpeg falló" : made.error());

    const std::optional<ProbeInfo> read = mp4_header_probe(file);
    EXPECT_EQ(read.has_value(), c.read);
    auto report = probe_report(file, test::kToolBound, {});
    ASSERT_TRUE(report) << report.error();
    const Result<ProbeInfo> ffprobe = probe_from_json(report->dump());
    const Result<ProbeInfo> probed = media_probe(file, test::kToolBound, {});
    ASSERT_EQ(probed.has_value(), ffprobe.has_value());
    if (!ffprobe) {
      EXPECT_EQ(probed.error(), ffprobe.error());
      continue;
    }
    EXPECT_NEAR(probed->duration, ffprobe->duration, 1e-5);
    // The picture's own length, which the sound's may exceed, and where it
    // ends, where the report tells them.
    std::optional<double> picture, picture_end;
    for (const Json& stream : (*report)["streams"]) {
      if (stream.value("codec_type", "") == "video" && stream.contains("duration")) {
        picture = std::stod(stream.value("duration", "0"));
        picture_end = std::stod(stream.value("start_time", "0")) + *picture;
      }
    }
    // A clip lasts to its picture's end: sound past it has nothing to show.
    if (picture_end) {
      EXPECT_NEAR(probed->duration, *picture_end, 1e-5);
    }
    const std::optional<double> read_picture = mp4_picture_seconds(file);
    EXPECT_EQ(read_picture.has_value(), c.read);
    if (read_picture && picture) EXPECT_NEAR(*read_picture, *picture, 1e-5);
    EXPECT_EQ(probed->width, ffprobe->width);
    EXPECT_EQ(probed->height, ffprobe->height);
    EXPECT_EQ(probed->has_audio, ffprobe->has_audio);
    // Every case has a constant rate: both reads know its frame's length.
    ASSERT_TRUE(probed->frame_gap && ffprobe->frame_gap);
    EXPECT_NEAR(*probed->frame_gap, *ffprobe->frame_gap, 1e-6);
  }
}

// A variable rate: the index lists each frame's duration, so the header read
// knows the longest gap; ffprobe's report has only rates, so it knows none.
TEST(Mp4Probe, TheLongestGapOfAVariableRate) {
  test::ProgramFolder folder("tlv_mp4_gap_");
  struct Case {
    const char* name;
    const char* keep;           // frames of a 60 fps picture kept
    std::optional<double> gap;  // from the header
  };
  const Case cases[] = {
      {"one, two and three sixtieths", "not(eq(mod(n,6),1)+eq(mod(n,6),3)+eq(mod(n,6),4))", 0.05},
      {"every other frame, a steady 30", "not(mod(n,2))", 2.0 / 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder.path() / "variable.mp4";
    auto made = short_run(
        Tool::ffmpeg,
        {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=160x90:r=60:d=2",
         "-vf", std::string("select='") + c.keep + "'", "-fps_mode", "vfr", "-c:v", "libx264",
         "-preset", "ultrafast", path_to_utf8(file)},
        false, test::kToolBound, {});
    ASSERT_TRUE(made && made->exit_code == 0);
    const std::optional<ProbeInfo> read = mp4_header_probe(file);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->frame_gap);
    EXPECT_NEAR(*read->frame_gap, *c.gap, 1e-4);
  }
}

// A file cut while it is copied: the index is not all there, so ffprobe
// decides, and says what it said before.
TEST(Mp4Probe, ACutFileIsLeftToFfprobe) {
  test::ProgramFolder folder("tlv_mp4_cut_");
  const fs::path whole = folder.path() / "entero.mp4";
  auto made = short_run(Tool::ffmpeg,
                        {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=s=320x240:r=30:d=2", "-c:v", "libx264", path_to_utf8(whole)},
                        false, test::kToolBound, {});
  ASSERT_TRUE(made && made->exit_code == 0);
  const std::string bytes = test::read_bytes(whole);
  const fs::path cut = folder.path() / "cortado.mp4";
  test::write_bytes(cut, bytes.substr(0, bytes.size() - 200));
  EXPECT_FALSE(mp4_header_probe(cut));
  const Result<ProbeInfo> probed = media_probe(cut, test::kToolBound, {});
  EXPECT_FALSE(probed);
}

}  // namespace
}  // namespace tlv::ffmpeg
