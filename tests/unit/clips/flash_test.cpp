/*
 * Checks the way from raw video frames to flash times and their cache. flash_lit_pixels counts the
 * pixels of flash colour in one RGB frame, flash_scan turns those counts into start times at 30
 * frames a second, and flash_scan_feed does the same for data that arrives in pieces. The results
 * are kept in a small JSON file per clip, tied to the clip's size, and prescan_candidates picks
 * the clips that still lack one. Frames are built in memory, so no video is needed.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "clips/clips.h"
#include "support.h"

namespace tlv::clips {
namespace {

struct Rgb {
  unsigned char r, g, b;
};

// One frame with `lit` pixels of `colour` and the rest black.
std::string frame(int lit, Rgb colour = {255, 190, 0}) {
  // Zero bytes are black pixels, which never count as lit. The caller must keep lit within the 290
  // x 81 pixels of a frame, as the loop does not check it.
  std::string f(kFlashFrameBytes, '\0');
  for (int i = 0; i < lit; ++i) {
    // Values above 127 may turn negative in a char; the bits survive, and the scanner reads them
    // back as unsigned.
    f[i * 3] = static_cast<char>(colour.r);
    f[i * 3 + 1] = static_cast<char>(colour.g);
    f[i * 3 + 2] = static_cast<char>(colour.b);
  }
  return f;
}

std::string frames(std::initializer_list<int> lit) {
  std::string out;
  for (int n : lit) out += frame(n);
  return out;
}

TEST(FlashScan, ColourBounds) {
  // Each row moves one channel across its limit: red must be above 200, green above 150 and below
  // 225, blue below 70. Green's upper limit is what keeps bright yellow, 255,255,0, out.
  const std::pair<Rgb, bool> cases[] = {
      {{201, 151, 69}, true},  {{200, 151, 69}, false}, {{201, 150, 69}, false},
      {{201, 225, 69}, false}, {{201, 151, 70}, false}, {{255, 224, 0}, true},
      {{255, 255, 0}, false},
  };
  for (auto [colour, lit] : cases) {
    std::string f = frame(1, colour);
    EXPECT_EQ(flash_lit_pixels(reinterpret_cast<const unsigned char*>(f.data())), lit ? 1 : 0)
        << int(colour.r) << "," << int(colour.g) << "," << int(colour.b);
  }
  std::string all = frame(kFlashFrameWidth * kFlashFrameHeight);
  // 23490 pixels at three bytes each make the 70470 bytes of a frame, the number used again as a
  // chunk size below.
  EXPECT_EQ(flash_lit_pixels(reinterpret_cast<const unsigned char*>(all.data())), 290 * 81);
}

TEST(FlashScan, Thresholds) {
  // A flash starts above 40 lit pixels: 41 is enough, and 40 never is, however many frames it
  // lasts.
  EXPECT_EQ(flash_scan(frames({41})), std::vector<double>{0.0});
  EXPECT_TRUE(flash_scan(frames({40, 40, 40})).empty());
  // 10 keeps a flash going, 9 ends it; 41 inside a flash only continues it.
  EXPECT_EQ(flash_scan(frames({41, 10, 41, 9, 41})), (std::vector<double>{0.0, 0.13}));
  // Times are frame index / 30, rounded to hundredths: frames 1 and 3 give 0.03 and 0.1.
  EXPECT_EQ(flash_scan(frames({0, 41, 0, 41})), (std::vector<double>{0.03, 0.1}));
  EXPECT_EQ(flash_scan(frames({0, 0, 41})), std::vector<double>{0.07});
}

TEST(FlashScan, TimeRounding) {
  // Forty-five black frames put the flash at index 45, and 45 / 30 is exactly 1.5.
  std::string raw(kFlashFrameBytes * 45, '\0');
  raw += frame(100);
  EXPECT_EQ(flash_scan(raw), std::vector<double>{1.5});
}

TEST(FlashScan, ShortAndPartialOutput) {
  // One byte less than a frame is no frame at all, so the scan returns empty instead of reading
  // past the end.
  EXPECT_TRUE(flash_scan(std::string(kFlashFrameBytes - 1, '\xFF')).empty());
  std::string raw = frames({0, 50});
  raw += frame(50).substr(0, 1000);  // a partial frame at the end is ignored
  EXPECT_EQ(flash_scan(raw), std::vector<double>{0.03});
}

TEST(FlashScan, ChunksOfAnySize) {
  // Flashes start at frames 2 and 6. In between, 12 keeps the first one going and 3 ends it, so
  // the state must survive from one chunk to the next.
  std::string raw = frames({0, 0, 41, 12, 3, 0, 60, 60});
  std::vector<double> whole = flash_scan(raw);
  // One byte and 7 bytes split pixels, 70470 is exactly a frame, 70471 drifts by a byte each time,
  // and 200000 holds two frames and part of a third.
  for (std::size_t chunk : {1u, 7u, 4096u, 70470u, 70471u, 200000u}) {
    FlashScanner scanner;
    for (std::size_t pos = 0; pos < raw.size(); pos += chunk) {
      flash_scan_feed(scanner, std::string_view(raw).substr(pos, chunk));
    }
    EXPECT_EQ(scanner.times, whole) << chunk;
    // Capacity is checked, not size, because it is the memory really held: the scanner may keep a
    // started frame but must not collect the whole stream.
    EXPECT_LE(scanner.partial.capacity(), 2 * kFlashFrameBytes);
  }
}

TEST(FlashCache, PathAndValidity) {
  testing::TempFolder tmp;
  // Slashes become underscores and a lower-case .mp4 is removed, even twice. An upper-case .MP4
  // stays, with its dot replaced, so it gets a different cache name.
  EXPECT_EQ(flash_cache_path("a/b/c.mp4").filename(), "a_b_c.json");
  EXPECT_EQ(flash_cache_path("a/b/c.mp4.mp4").filename(), "a_b_c.json");
  EXPECT_EQ(flash_cache_path("a/b/c.MP4").filename(), "a_b_c_MP4.json");
  EXPECT_EQ(flash_cache_path("a/b/c.mp4").parent_path().filename(), "marcas");
  // A long clip name: the cache's name is no longer than the clip's, and two
  // names of one head keep two caches.
  for (std::size_t size : {100u, 200u, 251u}) {
    // The 28 stands for the 24-byte start of the name and the 4 of ".mp4". With the a or b added,
    // the clip's file name is size + 1 bytes, the bound tested below. Uncut, the cache name would
    // be longer, as it also carries day and folder.
    const std::string name = "MRV_2026-12-04_20-15-03_" + std::string(size - 28, 'x');
    const std::string first = flash_cache_path("2026-12-04/Bajas/" + name + "a.mp4").filename().string();
    const std::string second = flash_cache_path("2026-12-04/Bajas/" + name + "b.mp4").filename().string();
    EXPECT_LE(first.size(), size + 1) << first;
    EXPECT_TRUE(first.ends_with(".json")) << first;
    EXPECT_TRUE(first.starts_with("2026-12-04_Bajas_MRV_2026-12-04_20-15-03_x")) << first;
    EXPECT_NE(first, second);
  }

  ClipRecord clip;
  clip.id = "2026-12-04/Bajas/MRV_2026-12-04_10-00-00.mp4";
  clip.size = 1234;
  // With no cache file the answer is no value, which differs from an empty list: that means
  // scanned, nothing found.
  EXPECT_FALSE(kill_flashes_cached(clip));
  // v must be the integer 1 and bytes an integer equal to the clip's size; text or 1.0 is refused.
  // A missing destellos is accepted, and odd items inside it do not spoil the file.
  const std::pair<const char*, bool> cases[] = {
      {R"({"v":1,"bytes":1234,"destellos":[1.5,"x",2,null]})", true},
      {R"({"v":1,"bytes":1234,"destellos":[]})", true},
      {R"({"v":1,"bytes":1234})", true},
      {R"({"v":1,"bytes":1235,"destellos":[1]})", false},
      {R"({"v":2,"bytes":1234,"destellos":[1]})", false},
      {R"({"v":"1","bytes":1234,"destellos":[1]})", false},
      {R"({"v":1.0,"bytes":1234,"destellos":[1]})", false},
      {R"({"v":1,"bytes":-1,"destellos":[1]})", false},
      {R"({"v":1,"bytes":"1234","destellos":[1]})", false},
      {R"([1])", false},
  };
  for (auto [text, valid] : cases) {
    testing::write_text(flash_cache_path(clip.id), text);
    EXPECT_EQ(kill_flashes_cached(clip).has_value(), valid) << text;
  }
  testing::write_text(flash_cache_path(clip.id), R"({"v":1,"bytes":1234,"destellos":[1.5,"x",2]})");
  auto cached = kill_flashes_cached(clip);
  ASSERT_TRUE(cached);
  // Items that are not numbers are skipped, and the integer 2 is read as 2.0.
  EXPECT_EQ(*cached, (std::vector<double>{1.5, 2.0}));
}

TEST(Prescan, TakesTheNewest400WithoutCache) {
  testing::TempFolder tmp;
  std::vector<ClipRecord> clips(452);
  for (std::size_t i = 0; i < clips.size(); ++i) {
    ClipRecord& c = clips[i];
    c.id = "2026-12-04/Bajas/c" + std::to_string(i) + ".mp4";
    c.fecha = "2026-12-04";
    char hora[64];
    // The index is written as a time of day, so a higher index is a newer clip: 451 becomes
    // 00:07:31. Zero padding keeps text order equal to time order.
    std::snprintf(hora, sizeof hora, "%02zu:%02zu:%02zu", i / 3600, (i / 60) % 60, i % 60);
    c.hora = hora;
    c.size = 10;
    if (i == 0) continue;  // neither kills nor downs
    if (i == 1)
      c.downs.push_back(DownEvent{});  // a down alone counts
    else
      c.kills.push_back(KillRecord{});
  }
  auto first = prescan_candidates(clips);
  ASSERT_EQ(first.size(), 400u);
  // Of 452 clips, 451 qualify. The newest 400 run from index 451 down to 52.
  EXPECT_EQ(first.front()->id, clips.back().id);  // newest first
  EXPECT_EQ(first.back()->id, clips[52].id);
  for (const ClipRecord* c : first) {
    // An empty flash list is still a valid cache, so a clip scanned without result is not offered
    // again.
    ASSERT_TRUE(json_write_atomic(flash_cache_path(c->id),
                                  Json::parse(R"({"v":1,"bytes":10,"destellos":[]})")));
  }
  auto second = prescan_candidates(clips);
  // 451 - 400 leaves indexes 51 to 1. Index 0, with no kills or downs, is in neither round.
  ASSERT_EQ(second.size(), 51u);  // the rest, the clip with only a down among them
  EXPECT_EQ(second.back()->id, clips[1].id);
}

}  // namespace
}  // namespace tlv::clips
