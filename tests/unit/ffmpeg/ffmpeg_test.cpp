/*
 * Checks the helpers around the ffmpeg tools: splitting a search path into folders, naming a
 * program for the platform, turning ffprobe's JSON report into a clip's facts, and finding the
 * rife program on disk. The first two tests work on text alone. The last builds a temporary
 * program folder and adds to it step by step, so the order of its lines matters.
 */
#include "ffmpeg/ffmpeg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/folders.h"
#include "support/program_folder.h"
#include "os/system.h"

namespace tlv::ffmpeg {
namespace {

// Quotes around an entry are dropped and empty entries are skipped. The separator and the
// program's ending depend on the platform, hence the two branches.
TEST(SearchPath, Entries) {
#ifdef _WIN32
  auto entries = search_path_entries("C:\\a;\"C:\\b c\";;C:\\d");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(path_to_utf8(entries[1]), "C:\\b c");
  EXPECT_EQ(program_file_name("ffmpeg"), "ffmpeg.exe");
#else
  // Five pieces between the colons, two of them empty (the doubled colon and the trailing one),
  // leave three entries.
  auto entries = search_path_entries("/usr/bin:\"/opt/x y\"::/bin:");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(path_to_utf8(entries[1]), "/opt/x y");
  EXPECT_EQ(program_file_name("ffmpeg"), "ffmpeg");
#endif
  EXPECT_TRUE(search_path_entries("").empty());
}

TEST(ProbeJson, Table) {
  struct Case {
    const char* json;
    const char* error;
    double duration;
    std::uint32_t width, height;
    bool audio;
  };
  // A size that is missing, negative, text or past 32 bits (5000000000) reads as 1920x1080, and an
  // unusable duration (N/A, -3, nan) as 0; neither is an error. Otherwise the duration is the
  // picture's start plus its length, 0.3 + 10.01 = 10.31, held to the file's own length.
  const Case cases[] = {
      {R"({"streams":[{"codec_type":"audio"},{"codec_type":"video","width":640,"height":360}],"format":{"duration":"12.5"}})",
       nullptr, 12.5, 640, 360, true},
      {R"({"streams":[{"codec_type":"video","duration":"3.25"}],"format":{}})", nullptr, 3.25, 1920,
       1080, false},
      {R"({"streams":[{"codec_type":"video","width":-1,"height":"360","duration":"N/A"}]})",
       nullptr, 0, 1920, 1080, false},
      {R"({"streams":[{"codec_type":"video","width":5000000000}],"format":{"duration":"-3"}})",
       nullptr, 0, 1920, 1080, false},
      {R"({"streams":[{"codec_type":"video"}],"format":{"duration":"nan"}})", nullptr, 0, 1920,
       1080, false},
      // The picture ends before the file (its sound goes on): the picture's end.
      {R"({"streams":[{"codec_type":"video","start_time":"0.000000","duration":"10.010000"},{"codec_type":"audio","start_time":"0.478000","duration":"10.021333"}],"format":{"duration":"10.500000"}})",
       nullptr, 10.01, 1920, 1080, true},
      {R"({"streams":[{"codec_type":"video","start_time":"0.300000","duration":"10.010000"}],"format":{"duration":"10.505000"}})",
       nullptr, 10.31, 1920, 1080, false},
      // A picture said to end past the file's end: the file's.
      {R"({"streams":[{"codec_type":"video","duration":"4.5"}],"format":{"duration":"4.25"}})",
       nullptr, 4.25, 1920, 1080, false},
      {R"({"streams":[{"codec_type":"audio"}]})", "el clip no tiene video", 0, 0, 0, false},
      {R"({"streams":{}})", "el clip no tiene video", 0, 0, 0, false},
      {R"({})", "el clip no tiene video", 0, 0, 0, false},
      {"", "ffprobe no pudo leer el clip", 0, 0, 0, false},
      {"{\"streams\":[", "ffprobe no pudo leer el clip", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    auto info = probe_from_json(c.json);
    if (c.error) {
      ASSERT_FALSE(info) << c.json;
      EXPECT_EQ(info.error(), c.error);
      // A failed result has no clip facts to compare.
      continue;
    }
    ASSERT_TRUE(info) << c.json;
    EXPECT_DOUBLE_EQ(info->duration, c.duration) << c.json;
    EXPECT_EQ(info->width, c.width) << c.json;
    EXPECT_EQ(info->height, c.height) << c.json;
    EXPECT_EQ(info->has_audio, c.audio) << c.json;
  }
}

TEST(Rife, NeedsProgramAndModel) {
  const tlv::test::ProgramFolder folder("tlv_rife_test_");
  const std::filesystem::path tmp = folder.path();
  std::filesystem::create_directories(tmp / "tools" / "rife" / "rife-v4.6");
  EXPECT_EQ(rife_folder(), tmp / "tools" / "rife");
  // The unnamed stream closes at the end of the statement, so the file is on disk before
  // rife_path() looks for it.
  std::ofstream(tmp / "tools" / "rife" / program_file_name("rife-ncnn-vulkan")) << "x";
  // The program is there and so is the model's folder, but without flownet.bin in it the model
  // does not count.
  EXPECT_FALSE(rife_path());
  std::ofstream(tmp / "tools" / "rife" / "rife-v4.6" / "flownet.bin") << "x";
  EXPECT_TRUE(rife_path());
  // A folder exists but is not a file.
  EXPECT_FALSE(is_existing_file(tmp / "tools"));
}

}  // namespace
}  // namespace tlv::ffmpeg
