// The MP4 header read against hand-made boxes: what it answers, and that
// anything damaged or unusual is left to ffprobe.
#include "ffmpeg/mp4_header.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/program_folder.h"

namespace tlv::ffmpeg {
namespace {

// Writes the low bytes of a number, highest first, as MP4 stores them: be(512, 4) gives 00 00 02
// 00. Bits above the requested width are dropped.
std::string be(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// The size field counts its own 4 bytes and the 4 of the type, hence the 8: an empty box is 8
// bytes long. Boxes nest by passing one as another's body, so inner ones must be built first.
std::string box(std::string_view type, std::string_view body) {
  return be(body.size() + 8, 4) + std::string(type) + std::string(body);
}

// The movie header in its short form, version 0: times and duration take 4 bytes. The duration is
// in ticks of the scale, so 20500 at 1000 per second is 20.5 s.
std::string mvhd(std::uint32_t scale, std::uint32_t duration) {
  return box("mvhd", std::string(1, '\0') + std::string(3, '\0') + be(0, 4) + be(0, 4) +
                         be(scale, 4) + be(duration, 4) + std::string(80, '\0'));
}

// The long form, told by version byte 1: both times and the duration grow to 8 bytes while the
// scale stays at 4, which moves the scale from offset 12 to 20. A reader that ignored the version
// would take the wrong bytes.
std::string mvhd_wide(std::uint32_t scale, std::uint64_t duration) {
  return box("mvhd", std::string(1, '\1') + std::string(3, '\0') + be(0, 8) + be(0, 8) +
                         be(scale, 4) + be(duration, 8) + std::string(80, '\0'));
}

// A track with the boxes that tell its kind and picture size. It has no stts box, so nothing here
// gives frame durations; timed_trak is for that.
std::string trak(std::string_view handler, std::uint16_t width = 0, std::uint16_t height = 0) {
  const std::string hdlr =
      box("hdlr", be(0, 4) + be(0, 4) + std::string(handler) + std::string(12, '\0') + "x");
  // Width and height must lie 24 bytes into the entry's body: 6 reserved, 2 of data reference
  // index, then 16 more. Sound entries get the same layout with zeros for the size.
  std::string entry = be(0, 6) + be(1, 2) + std::string(16, '\0') + be(width, 2) + be(height, 2) +
                      std::string(50, '\0');
  entry = box(handler == "vide" ? "avc1" : "mp4a", entry);
  const std::string stsd = box("stsd", be(0, 4) + be(1, 4) + entry);
  return box("trak", box("tkhd", std::string(84, '\0')) +
                         box("mdia", box("mdhd", std::string(24, '\0')) + hdlr +
                                         box("minf", box("stbl", stsd))));
}

// A picture track whose edit list (entries of movie ticks and media start,
// -1 for a wait) places it on the movie's time line.
std::string edited_picture(const std::vector<std::pair<std::uint32_t, std::int32_t>>& edits) {
  // Starts from a finished track so that it differs from a plain one by its edit list alone.
  const std::string plain = trak("vide", 64, 48);
  std::string elst = be(0, 4) + be(edits.size(), 4);
  for (const auto& [ticks, start] : edits) {
    // An entry is 12 bytes: length, media start and rate. The cast turns -1 into ffffffff, the
    // mark of an empty edit, and 0x10000 is a rate of 1 in 16.16 fixed point.
    elst += be(ticks, 4) + be(static_cast<std::uint32_t>(start), 4) + be(0x10000, 4);
  }
  // Dropping the 8-byte header leaves the track's inner boxes; the edit list goes after them, and
  // box() below writes a header with the new total size.
  const std::string inside = plain.substr(8) + box("edts", box("elst", elst));
  return box("trak", inside);
}

TEST(Mp4Movie, WhatTheIndexSays) {
  struct Case {
    const char* name;
    std::string movie;
    std::optional<ProbeInfo> info;
  };
  // The late picture waits 300 ticks and plays 10010, so it ends at 10310 / 1000 = 10.31 s, before
  // the movie's 10.505. The one of 2000 ticks is held to the movie's 1000. Refusals are whole: one
  // missing size, a second picture or a fragment box gives no answer at all, not a partial one.
  // Among the damaged ones, a box claims 4000 bytes where 8 are left, and another claims 4, less
  // than its own header.
  const Case cases[] = {
      {"picture and sound", mvhd(1000, 20500) + trak("vide", 1920, 1080) + trak("soun"),
       ProbeInfo{20.5, 1920, 1080, true, std::nullopt}},
      {"sound track first", mvhd(600, 300) + trak("soun") + trak("vide", 606, 1080),
       ProbeInfo{0.5, 606, 1080, true, std::nullopt}},
      {"picture only, long form", mvhd_wide(90000, 900000) + trak("vide", 1280, 720),
       ProbeInfo{10, 1280, 720, false, std::nullopt}},
      {"other tracks beside", mvhd(1000, 1000) + trak("vide", 64, 48) + trak("text"),
       ProbeInfo{1, 64, 48, false, std::nullopt}},
      {"sound past the picture: to the picture's end",
       mvhd(1000, 10500) + edited_picture({{10010, 0}}) + trak("soun"),
       ProbeInfo{10.01, 64, 48, true, std::nullopt}},
      {"a picture that starts late", mvhd(1000, 10505) + edited_picture({{300, -1}, {10010, 0}}),
       ProbeInfo{10.31, 64, 48, false, std::nullopt}},
      {"a picture said to end past the movie", mvhd(1000, 1000) + edited_picture({{2000, 0}}),
       ProbeInfo{1, 64, 48, false, std::nullopt}},
      {"no picture", mvhd(1000, 1000) + trak("soun"), std::nullopt},
      {"two pictures", mvhd(1000, 1000) + trak("vide", 64, 48) + trak("vide", 64, 48),
       std::nullopt},
      {"no size", mvhd(1000, 1000) + trak("vide", 0, 48), std::nullopt},
      {"no header", trak("vide", 64, 48), std::nullopt},
      {"no length", mvhd(1000, 0) + trak("vide", 64, 48), std::nullopt},
      {"unknown length", mvhd(1000, 0xffffffff) + trak("vide", 64, 48), std::nullopt},
      {"no time scale", mvhd(0, 1000) + trak("vide", 64, 48), std::nullopt},
      {"fragments", mvhd(1000, 1000) + trak("vide", 64, 48) + box("mvex", ""), std::nullopt},
      {"cover art", mvhd(1000, 1000) + trak("vide", 64, 48) + box("udta", box("covr", "")),
       std::nullopt},
      {"a box past its parent", mvhd(1000, 1000) + be(4000, 4) + "trak", std::nullopt},
      {"a box shorter than its header", mvhd(1000, 1000) + be(4, 4) + "free", std::nullopt},
      {"a cut header", mvhd(1000, 1000) + "\0\0", std::nullopt},
      {"a cut track", mvhd(1000, 1000) + trak("vide", 64, 48).substr(0, 60), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the contents of the moov box, without the box's own header.
    const std::optional<ProbeInfo> got = mp4_movie_probe(c.movie);
    // Must be an ASSERT: past it, both optionals are known to be full or empty together, so the
    // reads below rely on it.
    ASSERT_EQ(got.has_value(), c.info.has_value());
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->duration, c.info->duration);
    EXPECT_EQ(got->width, c.info->width);
    EXPECT_EQ(got->height, c.info->height);
    EXPECT_EQ(got->has_audio, c.info->has_audio);
  }
}

// A picture track with a time scale and its frames' durations (`stts`
// entries of count and duration), with or without reordered frames.
std::string timed_trak(std::uint32_t scale, const std::vector<std::pair<int, int>>& durations,
                       bool reordered, std::size_t listed = 0) {
  // A nonzero `listed` replaces the true count of entries, to make a table that promises more than
  // it holds.
  std::string stts = be(0, 4) + be(listed ? listed : durations.size(), 4);
  for (const auto& [count, duration] : durations) stts += be(count, 4) + be(duration, 4);
  std::string entry =
      be(0, 6) + be(1, 2) + std::string(16, '\0') + be(64, 2) + be(48, 2) + std::string(50, '\0');
  std::string stbl = box("stsd", be(0, 4) + be(1, 4) + box("avc1", entry)) + box("stts", stts);
  // The table is empty: the box being there is what marks the frames as reordered.
  if (reordered) stbl += box("ctts", be(0, 8));
  // The scale sits 12 bytes in, after version, flags and two times. It is the track's own and need
  // not match the movie's.
  const std::string mdhd = box("mdhd", be(0, 12) + be(scale, 4) + be(0, 8));
  const std::string hdlr = box("hdlr", be(0, 8) + "vide" + std::string(12, '\0') + "x");
  return box("trak", box("mdia", mdhd + hdlr + box("minf", box("stbl", stbl))));
}

TEST(Mp4Movie, TheLongestGapBetweenFrames) {
  struct Case {
    const char* name;
    std::string trak;
    std::optional<double> gap;
  };
  // Gaps are ticks over the track's scale: 256 / 15360 is a sixtieth of a second, and 30 / 600 is
  // 0.05 s. The durations are listed in decoding order, so with reordered frames they tell the gap
  // when they are all equal, but not when they vary.
  const Case cases[] = {
      {"constant 60", timed_trak(15360, {{600, 256}}, false), 256.0 / 15360},
      {"constant 29.97, reordered", timed_trak(30000, {{300, 1001}}, true), 1001.0 / 30000},
      // The last frame's own duration is no gap between two frames.
      {"a long last frame", timed_trak(600, {{59, 10}, {1, 200}}, false), 10.0 / 600},
      {"variable: the longest", timed_trak(600, {{3, 10}, {1, 30}, {2, 20}, {1, 10}}, false),
       30.0 / 600},
      {"variable and reordered", timed_trak(600, {{3, 10}, {1, 30}, {2, 10}}, true), std::nullopt},
      {"one frame", timed_trak(600, {{1, 10}}, false), std::nullopt},
      {"no time scale", timed_trak(0, {{60, 10}}, false), std::nullopt},
      {"no durations", timed_trak(600, {}, false), std::nullopt},
      {"more entries listed than the box holds", timed_trak(600, {{60, 10}}, false, 2),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ProbeInfo> got = mp4_movie_probe(mvhd(1000, 1000) + c.trak);
    // An unknown gap does not spoil the rest: the probe must still answer, with frame_gap left
    // empty.
    ASSERT_TRUE(got);
    ASSERT_EQ(got->frame_gap.has_value(), c.gap.has_value());
    if (c.gap) {
      EXPECT_DOUBLE_EQ(*got->frame_gap, *c.gap);
    }
  }
}

// Whole files: the index found among the top-level boxes, wherever it lies.
TEST(Mp4File, TheIndexAmongTheBoxes) {
  // 2000 ticks at 1000 per second, which is the 2.0 s expected of every file that is read.
  const std::string movie = box("moov", mvhd(1000, 2000) + trak("vide", 320, 240) + trak("soun"));
  const std::string ftyp = box("ftyp", "isom" + be(512, 4) + "isomiso2avc1mp41");
  const std::string mdat = box("mdat", std::string(5000, 'x'));
  // The media data in 64-bit size form, as large recordings write it.
  const std::string wide_mdat = be(1, 4) + "mdat" + be(16 + 300, 8) + std::string(300, 'y');
  struct Case {
    const char* name;
    std::string bytes;
    bool read;
  };
  // A size of 0 means the box runs to the end of the file, so no index can follow it. In the cut
  // file the moov box still claims its full size, 10 bytes more than are there.
  const Case cases[] = {
      {"index at the end", ftyp + box("free", "") + mdat + movie, true},
      {"index at the start", ftyp + movie + mdat, true},
      {"64-bit media data", ftyp + wide_mdat + movie, true},
      {"no index yet (still being written)", ftyp + mdat, false},
      {"media data to the end of the file", ftyp + be(0, 4) + "mdat" + std::string(100, 'z'),
       false},
      {"cut in the index", ftyp + mdat + movie.substr(0, movie.size() - 10), false},
      {"fragments after the index", ftyp + box("moof", "") + movie, false},
      {"not an MP4", "\x1a\x45\xdf\xa3" + std::string(100, '\0'), false},
      {"empty file", "", false},
  };
  test::ProgramFolder folder("tlv_mp4_");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = folder.path() / "clip.mp4";
    // The cases share one file name, so each write has to replace the former contents entirely.
    test::write_bytes(file, c.bytes);
    const std::optional<ProbeInfo> got = mp4_header_probe(file);
    ASSERT_EQ(got.has_value(), c.read);
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->duration, 2.0);
    EXPECT_EQ(got->width, 320u);
    EXPECT_EQ(got->height, 240u);
    EXPECT_TRUE(got->has_audio);
  }
  // A file that cannot be opened gives no answer, like one that cannot be read as MP4.
  EXPECT_FALSE(mp4_header_probe(folder.path() / "no existe.mp4"));
}

}  // namespace
}  // namespace tlv::ffmpeg
