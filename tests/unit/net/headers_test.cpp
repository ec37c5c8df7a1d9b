/*
 * Checks, without any network, how one header is picked out of raw reply text and how a body is
 * collected up to its size limit.
 */
#include <gtest/gtest.h>

#include "net/net.h"

namespace {

using tlv::net::header_value;

TEST(HeaderValue, FirstMatchingLineIgnoringCase) {
  const std::string headers =
      "HTTP/1.1 308 Permanent Redirect\r\n"
      "Location: https://subida.ejemplo.test:443/up?id=1\r\n"
      "X-Goog-Upload-URL :  abc  \r\n"
      "x-goog-upload-url: second\r\n"
      "Vacio:\r\n"
      "sin dos puntos\r\n"
      "\r\n";
  // The value itself contains colons, so only the first colon of a line separates name and value.
  EXPECT_EQ(header_value(headers, "location"), "https://subida.ejemplo.test:443/up?id=1");
  // Spaces around the name and the value are dropped, and the earlier of the two lines wins.
  EXPECT_EQ(header_value(headers, "X-Goog-Upload-URL"), "abc");
  // A header without a value is found and empty, unlike lines without a colon, which are no
  // headers at all.
  EXPECT_EQ(header_value(headers, "VACIO"), "");
  EXPECT_EQ(header_value(headers, "HTTP/1.1 308 Permanent Redirect"), std::nullopt);
  EXPECT_EQ(header_value(headers, "sin dos puntos"), std::nullopt);
  EXPECT_EQ(header_value(headers, "Content-Type"), std::nullopt);
  EXPECT_EQ(header_value("", "location"), std::nullopt);
  // Lines ending in a bare line feed are split too.
  EXPECT_EQ(header_value("A: 1\nB: 2\n", "b"), "2");
}

TEST(BodyCollect, AcceptsExactlyTheLimit) {
  std::string body;
  auto collect = tlv::net::body_collect(body);
  // With 262,144 bytes in a piece, 256 pieces fill the 67,108,864 bytes exactly.
  const std::string piece(tlv::net::kUploadChunk, 'x');
  std::size_t calls = 0;
  while (body.size() < tlv::net::kMaxBufferedBody) {
    ASSERT_TRUE(collect(piece));
    ++calls;
  }
  EXPECT_EQ(body.size(), 67'108'864u);
  EXPECT_EQ(calls, 256u);
  EXPECT_FALSE(collect("y"));  // the piece that crosses the limit is kept, then it stops
  EXPECT_EQ(body.size(), 67'108'865u);
  EXPECT_TRUE(tlv::net::progress_continue(1, 2));
}

}  // namespace
