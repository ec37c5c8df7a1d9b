/*
 * Pins the exact text that the export and ffmpeg helpers produce: output file names, the cover's
 * time, montage credits and texts, the concat list and the arguments of an audio remix. The tests
 * call those helpers with literal values and compare the results, so no video is read and no
 * ffmpeg process runs. Since whole strings are compared, a change in the order of filters, in
 * rounding or in punctuation fails here even when the result would sound or look the same.
 */
#include <gtest/gtest.h>

#include "exporting/jobs.h"
#include "ffmpeg/join.h"

namespace tlv::exporting {
namespace {

// Every "MRV_" in the stem becomes "TLV_", not just a leading one. Only the last extension is
// dropped, so "clip.final.MP4" keeps ".final" and still ends in a lowercase ".mp4".
TEST(ExportNames, VideoFileName) {
  struct Case {
    const char* clip;
    const char* format;
    const char* name;
  };
  const Case cases[] = {
      {"/c/2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4", "horizontal",
       "TLV_2026-12-04_20-15-03_baja_horizontal.mp4"},
      {"/c/MRV_a_MRV_b.mp4", "vertical", "TLV_a_TLV_b_vertical.mp4"},
      {"/c/clip.final.MP4", "vertical", "clip.final_vertical.mp4"},
      {"/c/MRV_MRV_.mp4", "vertical", "TLV_TLV__vertical.mp4"},
  };
  for (const Case& c : cases) EXPECT_EQ(export_file_name(c.clip, c.format), c.name) << c.clip;
}

TEST(ExportNames, CoverTimeOnTheOutput) {
  // Each segment is start, end and speed. The first fills output 0 to 4; the second, 4 source
  // seconds at half speed, fills 4 to 12.
  const std::vector<edit::RenderSegment> segments = {{0, 4, 1}, {6, 10, 0.5}};
  struct Case {
    double k;
    double t;
  };
  // Source second 7 lies 1 s into the slow segment, giving 4 + 1 / 0.5 = 6. Second 5 falls in the
  // cut between segments and lands on the join at 4; times outside the segments clamp to 0 and 12.
  for (const Case& c : {Case{7, 6}, Case{5, 4}, Case{12, 12}, Case{2, 2}, Case{-1, 0}}) {
    EXPECT_DOUBLE_EQ(cover_time(segments, c.k), c.t) << c.k;
  }
  EXPECT_DOUBLE_EQ(cover_time({}, 3), 0);
}

TEST(MontageNames, FileName) {
  // The day comes from the first argument and only the time from the second, whose own date is
  // dropped; colons become dashes.
  EXPECT_EQ(montage_file_name("2026-12-03", "2026-12-14 09:05:07", "vertical"),
            "TLV_2026-12-03_montaje_09-05-07_vertical.mp4");
}

// Only neighbouring repeats collapse. An empty entry adds nothing, and A returning after B is
// credited again.
TEST(MontageTexts, CreditsKeepNonAdjacentRepeats) {
  EXPECT_EQ(montage_credits({{"A"}, {"A"}}), (std::vector<std::string>{"A"}));
  EXPECT_EQ(montage_credits({{"A", "B"}, {}, {"A"}}), (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_TRUE(montage_credits({{}, {}}).empty());
}

TEST(MontageTexts, TitleAndDescriptionPerNetwork) {
  Json first = Json::object();
  first["tiktok"] = Json{{"titulo", "t"}, {"descripcion", "d"}, {"hashtags", "#a #b"}};
  // Hashtags that are not text count as empty, so the description ends right after its blank line.
  first["shorts"] = Json{{"titulo", "t"}, {"descripcion", "d"}, {"hashtags", 7}};
  // An entry that is not an object passes through unchanged, and a network absent from the input
  // is not added.
  first["youtube"] = "no es objeto";
  const Json texts = montage_texts(first, 3, 5, {"A", "B"});
  EXPECT_EQ(texts["tiktok"],
            (Json{{"titulo", "Lo mejor de mi día en Warzone: 5 bajas 🔥"},
                  {"descripcion",
                   "3 jugadas seguidas, con cámara lenta en cada baja.\n🎵 A\n🎵 B\n\n#a #b"},
                  {"hashtags", "#a #b"}}));
  EXPECT_EQ(texts["shorts"]["descripcion"],
            "3 jugadas seguidas, con cámara lenta en cada baja.\n🎵 A\n🎵 B\n\n");
  EXPECT_EQ(texts["youtube"], "no es objeto");
  EXPECT_FALSE(texts.contains("twitch"));
  EXPECT_EQ(montage_texts(first, 2, 0, {})["tiktok"]["descripcion"],
            "2 jugadas seguidas, con cámara lenta en cada baja.\n\n#a #b");
  EXPECT_EQ(montage_texts(Json(), 0, 0, {}), Json::object());
}

TEST(Join, ListLines) {
  // Backslashes become slashes. A quote inside a path closes the quoted text, adds an escaped
  // quote and reopens it.
  EXPECT_EQ(ffmpeg::concat_list_text({"C:\\datos\\trabajo\\parte_01.mp4", "D:\\it's\\a.mp4"}),
            "file 'C:/datos/trabajo/parte_01.mp4'\nfile 'D:/it'\\''s/a.mp4'\n");
  EXPECT_EQ(ffmpeg::concat_list_text({}), "");
}

std::string graph_of(const std::vector<std::string>& args) {
  // Comparing i + 1 with the size keeps the read of the value in range when the flag comes last,
  // and avoids unsigned wrap on an empty list.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-filter_complex") return args[i + 1];
  }
  return {};
}

TEST(Remix, Arguments) {
  using ffmpeg::RemixSpec;
  // The video's own sound on its picture's clock first, as every sound taken
  // from a file.
  const std::string own =
      "[0:a]aresample=48000:async=1:min_hard_comp=0.004:first_pts=0,aresample=48000,"
      "aformat=channel_layouts=stereo[g];";
  const std::string tail =
      ":duration=first:dropout_transition=0:normalize=0,alimiter=limit=0.95:latency=1,atrim=duration=";
  {
    const auto args = ffmpeg::audio_remix_args("v.mp4", "o.mp4", 12, RemixSpec{});
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 7),
              (std::vector<std::string>{"-hide_banner", "-y", "-nostats", "-progress", "pipe:1",
                                        "-i", "v.mp4"}));
    EXPECT_EQ(graph_of(args), own + "[g]amix=inputs=1" + tail + "12.000[a]");
    EXPECT_EQ(std::vector<std::string>(args.end() - 15, args.end()),
              (std::vector<std::string>{"-map", "0:v", "-map", "[a]", "-c:v", "copy", "-c:a", "aac",
                                        "-b:a", "192k", "-ar", "48000", "-movflags", "+faststart",
                                        "o.mp4"}));
  }
  RemixSpec spec;
  // The start is rounded to 1.235 and the 0.25 s delay becomes 250 ms. The 2 s fade would begin at
  // 1.5 - 2, below zero, so it starts at 0.000.
  spec.song = ffmpeg::RemixSong{"s.mp3", 1.23456, 0.25, 0.8};
  // A negative time plays at once (delay 0), 2.0006 s rounds to 2001 ms and volume 0.555 prints as
  // 0.56.
  spec.sounds = {{"a.wav", -1, 1}, {"b.wav", 2.0006, 0.555}, {"c.wav", 3, 2}};
  const auto args = ffmpeg::audio_remix_args("v.mp4", "o.mp4", 1.5, spec);
  // The loop option applies to the input that follows it, so only the song repeats.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 7, args.begin() + 17),
            (std::vector<std::string>{"-stream_loop", "-1", "-i", "s.mp3", "-i", "a.wav", "-i",
                                      "b.wav", "-i", "c.wav"}));
  EXPECT_EQ(graph_of(args),
            own +
                "[1:a]atrim=start=1.235,asetpts=PTS-STARTPTS,aresample=48000,aformat=channel_"
                "layouts=stereo,volume=0.80,adelay=delays=250:all=1,afade=t=out:st=0.000:d=2,"
                "apad[m];"
                "[2:a]aresample=48000,aformat=channel_layouts=stereo,volume=1.00,adelay=delays=0:"
                "all=1,apad[s0];"
                "[3:a]aresample=48000,aformat=channel_layouts=stereo,volume=0.56,adelay=delays="
                "2001:all=1,apad[s1];"
                "[4:a]aresample=48000,aformat=channel_layouts=stereo,volume=2.00,adelay=delays="
                "3000:all=1,apad[s2];"
                "[g][m][s0][s1][s2]amix=inputs=5" +
                tail + "1.500[a]");
  // Without a song the sounds move down one input, the first from 2 to 1, and the mix has four
  // inputs: the video's own sound plus three.
  spec.song.reset();
  EXPECT_NE(graph_of(ffmpeg::audio_remix_args("v.mp4", "o.mp4", 9, spec))
                .find("[1:a]aresample=48000,aformat=channel_layouts=stereo,volume=1.00"),
            std::string::npos);
  EXPECT_NE(graph_of(ffmpeg::audio_remix_args("v.mp4", "o.mp4", 9, spec)).find("amix=inputs=4"),
            std::string::npos);
}

}  // namespace
}  // namespace tlv::exporting
