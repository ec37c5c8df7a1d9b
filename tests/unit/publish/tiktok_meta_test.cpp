// What TikTok is told about a video and how its answers read, and the video
// read piece by piece as an upload sends it (both targets).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "publish/internal.h"

using namespace tlv;
using namespace tlv::publish;
namespace fs = std::filesystem;

namespace {

// Files up to 64 MiB (67,108,864 bytes) go as one chunk of their own size. Larger ones use
// 10,000,000-byte chunks, the count is the size divided by that and rounded down, and the last
// chunk takes the remainder on top of its own share.
TEST(TiktokMeta, ChunkPlanByFileSize) {
  struct Case {
    // last_first is the byte offset where the last chunk starts and last_length is how many bytes
    // it holds.
    std::uint64_t size, chunk, count, last_first, last_length;
  };
  // For 67,108,865 bytes the division gives 6, so the last chunk starts at 50,000,000 and holds
  // 17,108,865. At 79,999,999 the count is still 7 and the last chunk grows to 19,999,999, just
  // under two chunks.
  const Case cases[] = {
      {1, 1, 1, 0, 1},
      {50'000'000, 50'000'000, 1, 0, 50'000'000},
      {67'108'864, 67'108'864, 1, 0, 67'108'864},
      {67'108'865, 10'000'000, 6, 50'000'000, 17'108'865},
      {75'000'000, 10'000'000, 7, 60'000'000, 15'000'000},
      {79'999'999, 10'000'000, 7, 60'000'000, 19'999'999},
      {5'000'000'000, 10'000'000, 500, 4'990'000'000, 10'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto plan = tiktok_chunk_plan(c.size);
    EXPECT_EQ(plan.chunk_size, c.chunk);
    EXPECT_EQ(plan.count, c.count);
    EXPECT_EQ(tiktok_chunk_range(plan, c.size, c.count - 1),
              (std::pair<std::uint64_t, std::uint64_t>{c.last_first, c.last_length}));
    // The chunks follow each other without a gap and end with the file.
    std::uint64_t next = 0;
    for (std::uint64_t i = 0; i < plan.count; ++i) {
      auto [first, length] = tiktok_chunk_range(plan, c.size, i);
      // Stops at the first gap or overlap, because every later offset would be compared with a
      // wrong running total.
      ASSERT_EQ(first, next);
      next = first + length;
    }
    EXPECT_EQ(next, c.size);
  }
  // A chunk before the last keeps the plain size, even though the last one of this plan is
  // 15,000,000 bytes long.
  EXPECT_EQ(tiktok_chunk_range(tiktok_chunk_plan(75'000'000), 75'000'000, 1),
            (std::pair<std::uint64_t, std::uint64_t>{10'000'000, 10'000'000}));
}

// The body is compared as text, so the order of the members and the lack of spaces count as well
// as the values.
TEST(TiktokMeta, InitBodyAsSent) {
  EXPECT_EQ(tiktok_init_body(75'000'000, tiktok_chunk_plan(75'000'000)),
            R"({"source_info":{"source":"FILE_UPLOAD","video_size":75000000,)"
            R"("chunk_size":10000000,"total_chunk_count":7}})");
}

// The error code picks the text. Known codes get a fixed sentence, and the rest show the status,
// the code and a shortened message.
TEST(TiktokMeta, RefusalTexts) {
  auto answer = [](const Json& code, const Json& message) {
    return Json{{"error", {{"code", code}, {"message", message}}}};
  };
  // An expired permission is recognised by its code even under status 200, and the message "x" is
  // not shown.
  EXPECT_EQ(tiktok_error_message(200, answer("access_token_invalid", "x")),
            "El permiso de TikTok venció: Ajustes → Redes → Conectar otra vez");
  EXPECT_EQ(tiktok_error_message(403, answer("spam_risk_too_many_pending_share", "")),
            "Ya tienes 5 borradores pendientes en TikTok: publica o borra alguno y vuelve a "
            "intentar");
  EXPECT_EQ(tiktok_error_message(403, answer("scope_not_authorized", "")),
            "Tu app de TikTok no tiene el permiso video.upload (agrega Content Posting API y "
            "vuelve a conectar)");
  EXPECT_EQ(tiktok_error_message(403, answer("spam_risk_user_banned_from_posting", "")),
            "TikTok no deja publicar a esta cuenta por ahora");
  // Makes 300 characters in 600 bytes, so a cut counted in bytes would differ from one counted in
  // characters.
  std::string long_message;
  for (int i = 0; i < 150; ++i) long_message += "ñé";
  EXPECT_EQ(tiktok_error_message(400, answer("invalid_params", long_message)),
            "TikTok respondió 400 invalid_params: " + first_chars(long_message, 200));
  // A code or message that is not text reads as empty instead of failing, and the status is still
  // shown.
  EXPECT_EQ(tiktok_error_message(500, answer(12, 34)), "TikTok respondió 500 : ");
  EXPECT_EQ(tiktok_error_message(502, Json()), "TikTok respondió 502 : ");
}

TEST(TiktokMeta, ChunkRefusalAndProgress) {
  EXPECT_EQ(tiktok_chunk_error(202, "ok"), "TikTok rechazó la subida (202): ok");
  // The invalid byte sits after the 200-character cut, so it leaves no trace in the result.
  EXPECT_EQ(tiktok_chunk_error(500, std::string(250, 'a') + "\xff"),
            "TikTok rechazó la subida (500): " + std::string(200, 'a'));
  // A lone first byte of a two-byte character becomes U+FFFD, which keeps the text valid UTF-8.
  EXPECT_EQ(tiktok_chunk_error(400, "mal\xc3"), "TikTok rechazó la subida (400): mal\xef\xbf\xbd");
  auto [stage, pct] = tiktok_progress_stage(3 * 1048576 + 5, 10 * 1048576);
  EXPECT_EQ(stage, "Subiendo a TikTok: 3 de 10 MB");
  // The upload fills the range from 2 to 90 percent: 3 of 10 MB gives about 2 + 88 × 0.3 = 28.4.
  EXPECT_NEAR(pct, 2.0 + 88.0 * (3 * 1048576 + 5) / (10.0 * 1048576), 1e-9);
  // A total of zero stays at the starting 2 percent and must not divide by zero.
  EXPECT_EQ(tiktok_progress_stage(0, 0).second, 2.0);
}

// Gives each test its own 1000-byte file under a random name, and keeps the same bytes in memory
// to compare with what is read.
class VideoPieces : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("tlv_video_" + random_id() + ".mp4");
    // i * 13 alone would repeat every 256 bytes. Adding i / 256 shifts each round by one, so byte
    // 0 is 0 and byte 256 is 1, and a read from the wrong round shows.
    for (int i = 0; i < 1000; ++i) bytes_.push_back(static_cast<char>(i * 13 + i / 256));
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // test opens the file.
    std::ofstream(path_, std::ios::binary) << bytes_;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  // Offers a buffer of room bytes and trims it to the count the source returns, so the size of the
  // result is the number of bytes delivered.
  std::string read(const net::BodySource& body, std::uint64_t offset, std::size_t room) {
    std::string out(room, '\0');
    out.resize(body.read(offset, out.data(), room));
    return out;
  }
  fs::path path_;
  std::string bytes_;
};

TEST_F(VideoPieces, RangesReadInAnyOrder) {
  auto video = video_open(path_);
  ASSERT_TRUE(video) << video.error();
  EXPECT_EQ(video->size, 1000u);
  auto whole = video_body(*video, 0, 1000);
  EXPECT_EQ(whole.size, 1000u);
  EXPECT_EQ(read(whole, 0, 400), bytes_.substr(0, 400));
  EXPECT_EQ(read(whole, 400, 600), bytes_.substr(400, 600));
  EXPECT_EQ(read(whole, 0, 10), bytes_.substr(0, 10));  // sent again from the start
  EXPECT_EQ(read(whole, 1000, 10), "");
  // Offsets count from the start of the piece, not of the file: offset 150 here is file byte 450,
  // with 50 bytes left before the piece ends.
  auto middle = video_body(*video, 300, 200);
  EXPECT_EQ(middle.size, 200u);
  EXPECT_EQ(read(middle, 0, 4096), bytes_.substr(300, 200));  // never past its end
  EXPECT_EQ(read(middle, 150, 4096), bytes_.substr(450, 50));
  // With no reading fault noted, the message of the request passes through unchanged.
  EXPECT_EQ(video_request_error(*video, "se cortó la subida"), "se cortó la subida");
}

// A file cut short while it is sent fails the request with the reading fault.
TEST_F(VideoPieces, FileCutShortIsAReadingFault) {
  auto video = video_open(path_);
  ASSERT_TRUE(video);
  auto body = video_body(*video, 0, video->size);
  EXPECT_EQ(read(body, 0, 100).size(), 100u);
  std::error_code ec;
  fs::resize_file(path_, 500, ec);
  if (ec) GTEST_SKIP() << "this system does not cut a file that is open";
  // The body still announces 1000 bytes but the file now ends at 500, so a read at 400 gets the
  // last 100 and the next one gets none.
  EXPECT_EQ(read(body, 400, 600).size(), 100u);
  EXPECT_EQ(read(body, 500, 500), "");
  // The fault noted by the short read replaces the general message handed in.
  EXPECT_EQ(video_request_error(*video, "no se pudo leer lo que se sube"),
            "no se pudo leer el video (se cortó la lectura)");
}

TEST_F(VideoPieces, MissingFileHasTheSystemsReason) {
  fs::remove(path_);
  auto video = video_open(path_);
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error().rfind("no se pudo leer el video (", 0), 0u);
  // The reason comes from the system and varies, so the test only requires something between the
  // parentheses.
  EXPECT_GT(video.error().size(), std::string("no se pudo leer el video ()").size());
}

}  // namespace
