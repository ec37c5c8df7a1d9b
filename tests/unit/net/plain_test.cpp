// The download client against a plain HTTP fake on this machine: runs on
// both targets, so the WinHTTP backend meets a real peer under wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fake_server.h"
#include "web/exchange.h"
#include "web/web.h"

namespace {

using tlv::fakes::FakeServer;
using tlv::fakes::Reply;
using namespace tlv::web;

// Sent by the tests that need no special headers. It names a User-Agent, so the client's own
// default stays out of play; PlainGet.StatusBodyAndHeadersAsSent leaves that header out to see the
// default.
const HeaderPair kHeaders[] = {{"User-Agent", "Tolvana/0.5.27 (actualizaciones)"},
                               {"Cache-Control", "no-cache"}};

// Letters step by 7 and shift by one more every 251 bytes: index 250 gives 'i' and 251 gives 'q',
// where a plain step would give 'p'. Dropped or swapped pieces therefore change the text, which a
// body of one repeated letter would hide.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

TEST(PlainGet, StatusBodyAndHeadersAsSent) {
  FakeServer server;
  server.on("GET", "/v.json", Reply{.status = 404, .body = "no está"});
  // The route is registered without a query, so the fake has to match on the path alone and still
  // record the target with "?a=1".
  const auto reply = http_get(server.base_url() + "/v.json?a=1", kHeaders, 30'000);
  // A 404 is a reply like any other: the error side is for exchanges that brought no usable
  // answer.
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "no está");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/v.json?a=1");
  EXPECT_EQ(got[0].header("User-Agent"), "Tolvana/0.5.27 (actualizaciones)");
  EXPECT_EQ(got[0].header("Cache-Control"), "no-cache");

  const HeaderPair no_agent[] = {{"Cache-Control", "no-cache"}, {"X-Dos", "2"}};
  ASSERT_TRUE(http_get(server.base_url() + "/v.json", no_agent, 30'000));
  // With no User-Agent among the headers the client supplies "Brasvel". received() keeps the
  // earlier request too, hence index 1.
  EXPECT_EQ(server.received().at(1).header("User-Agent"), "Brasvel");
  EXPECT_EQ(server.received().at(1).header("X-Dos"), "2");
}

TEST(PlainGet, ReceiverPiecesAndStop) {
  FakeServer server;
  const std::string body = pattern(700'000);
  // 700,000 bytes leave in three chunks of 200,000 and one of 100,000; the receiver's pieces are
  // bounded by kGetReadChunk, whatever the sender's chunk size.
  server.on("GET", "/trozos", Reply{.body = body, .chunked = true, .chunk_size = 200'000});
  server.on("GET", "/entero", Reply{.body = body});
  std::string joined;
  std::size_t largest = 0;
  const auto whole =
      http_get(server.base_url() + "/trozos", kHeaders, 30'000, [&](std::string_view piece) {
        largest = std::max(largest, piece.size());
        joined.append(piece);
        return true;
      });
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_TRUE(whole->body.empty());
  // EXPECT_TRUE on the comparison keeps a failure from printing both 700,000-byte strings.
  EXPECT_TRUE(joined == body);
  EXPECT_LE(largest, kGetReadChunk);

  int calls = 0;
  // Returning false from the receiver ends the download after the first piece, yet the call still
  // succeeds with the status it had read.
  const auto stopped = http_get(server.base_url() + "/entero", kHeaders, 30'000,
                                [&](std::string_view) { return ++calls, false; });
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_EQ(stopped->status, 200);
  EXPECT_TRUE(stopped->body.empty());
  EXPECT_EQ(calls, 1);
}

TEST(PlainGet, MemoryLimitAndRedirect) {
  FakeServer server;
  // A body of exactly kMaxMemoryBody bytes is accepted and one byte more is an error. The accepted
  // one is reached through a 302, so the status seen must be that of the final address.
  const std::string exact(kMaxMemoryBody, 'q');
  server.on("GET", "/exacto", Reply{.status = 302, .headers = {{"Location", "/de-verdad"}}});
  server.on("GET", "/de-verdad", Reply{.body = exact});
  server.on("GET", "/grande", Reply{.body = exact + "q"});
  const auto ok = http_get(server.base_url() + "/exacto", kHeaders, 60'000);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body.size(), kMaxMemoryBody);
  const auto big = http_get(server.base_url() + "/grande", kHeaders, 60'000);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "respuesta demasiado grande: pasa de 64 MiB");
}

// A request body read from a source piece by piece, on both transports.
TEST(PlainExchange, BodyFromASourceInPieces) {
  FakeServer server;
  server.on("PUT", "/subir", Reply{.status = 201, .body = "bien"});
  const std::string body = pattern(600'000);
  std::size_t largest_room = 0;
  std::vector<std::uint64_t> sent_marks;
  ExchangeRequest request;
  request.method = "PUT";
  request.target = {false, "127.0.0.1", server.port(), "/subir"};
  request.user_agent = "Tolvana/0.5.27";
  request.header_lines = {"Content-Type: video/mp4"};
  request.body_size = body.size();
  // The offset counts from the start of the body. At 524,288 only 75,712 bytes remain, so the last
  // piece is shorter than the room offered.
  request.body_source = [&](std::uint64_t offset, char* into, std::size_t room) {
    largest_room = std::max(largest_room, room);
    const std::size_t n = std::min<std::size_t>(room, body.size() - offset);
    std::copy_n(body.data() + offset, n, into);
    return n;
  };
  request.on_sent = [&](std::uint64_t sent) { return sent_marks.push_back(sent), true; };
  std::uint32_t status = 0;
  std::string answer;
  request.on_head = [&](std::uint32_t code, const std::string&) { return status = code, true; };
  request.on_body = [&](std::string_view piece) { return answer.append(piece), true; };
  // exchange returns a failure or nothing, so an empty result means success.
  ASSERT_FALSE(exchange(request).has_value());
  EXPECT_EQ(status, 201u);
  EXPECT_EQ(answer, "bien");
  EXPECT_LE(largest_room, kUploadChunk);
  // Marks are running totals, not piece sizes: two pieces of 262,144 and then the remaining
  // 75,712.
  EXPECT_EQ(sent_marks, (std::vector<std::uint64_t>{262'144, 524'288, 600'000}));
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Content-Length"), "600000");
  EXPECT_TRUE(got[0].body == body);

  // A source that gives nothing ends the exchange at that step.
  request.body_source = [](std::uint64_t offset, char*, std::size_t room) {
    // The first piece is claimed in full without filling the buffer, as its contents are not
    // checked; the next call, at offset 262,144, gives zero while body_size still promises
    // 600,000.
    return offset < 262'144 ? room : std::size_t{0};
  };
  const auto failure = exchange(request);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, ExchangeStep::Source);
}

// Wine's WinHTTP never applies the receive time-out, so this case runs on the
// POSIX build only.
#ifndef _WIN32
TEST(PlainGet, SilentPeerTimesOut) {
  FakeServer server;
  server.on("GET", "/lento", Reply{.hold = true});
  const auto slow = http_get(server.base_url() + "/lento", kHeaders, 1'000);
  // Let the held request go before the assertions, since a failing ASSERT leaves the test at once
  // and would skip this call.
  server.release();
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "error de red 12002 (tardó demasiado en responder: revisa tu internet)");
}
#endif

}  // namespace
