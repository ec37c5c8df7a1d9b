/*
 * Drives the https client against local fake servers, from the outgoing request through redirects
 * and uploads to the collected reply. A Seam maps the invented host names to the servers, which
 * record each request they complete, so most tests check both ends. The upload, body and progress
 * callbacks decide whether a transfer goes on: answering false ends it with an error. Failures
 * come back as short Spanish texts, while a reply with a status such as 404 is a success. Servers
 * are created before the Seam that points to them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_server.h"
#include "net/net.h"
#include "peers.h"

namespace {

using tlv::fakes::FakeServer;
using tlv::fakes::Received;
using tlv::fakes::Reply;
using tlv::fakes::Tls;
using namespace tlv::net;

constexpr const char* kApi = "api.ejemplo.test";

TEST(Https, PlainHttpIsRefusedBeforeConnecting) {
  FakeServer server;
  peers::Seam seam({{kApi, &server}});
  // Would answer any method, so the empty record at the end shows that nothing was sent rather
  // than that nothing matched.
  server.on("*", "/x", Reply{.body = "no"});
  const auto reply =
      http_request("GET", "http://api.ejemplo.test/x", {}, {}, 10'000, progress_continue, {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "solo se aceptan conexiones https");
  // Same refusal for the server's own address, without a mapped name and without callbacks.
  const auto direct = http_request("GET", server.base_url() + "/x", {}, {}, 10'000, {}, {});
  EXPECT_EQ(direct.error(), "solo se aceptan conexiones https");
  EXPECT_TRUE(server.received().empty());
}

TEST(Https, RequestAsSentAndAReplyOf404) {
  FakeServer server(peers::tls_for(kApi));
  peers::Seam seam({{kApi, &server}});
  // No reply is registered in this test, so both requests get the fake server's own 404. This
  // first one passes no body callback, and the status still arrives.
  const auto reply = http_request("GET", "https://api.ejemplo.test/v1/cosa?key=abc", {}, {}, 30'000,
                                  progress_continue, {});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 404u);

  std::string body;
  const auto collected = http_request("GET", "https://api.ejemplo.test/nada",
                                      {"Authorization: Bearer t0k3n", "X-Uno: 1"}, {}, 30'000,
                                      progress_continue, body_collect(body));
  ASSERT_TRUE(collected.has_value()) << collected.error();
  EXPECT_EQ(collected->status, 404u);
  // The header text is kept raw, from the status line to the blank line that closes it.
  EXPECT_TRUE(collected->headers.starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_TRUE(collected->headers.ends_with("\r\n\r\n"));
  // Computed from the string because the header counts bytes: the text has 16 characters, but the
  // í takes two bytes in UTF-8, which makes 17.
  EXPECT_EQ(header_value(collected->headers, "content-length"),
            std::to_string(std::string("no hay nada aquí").size()));
  EXPECT_EQ(body, "no hay nada aquí");

  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/v1/cosa?key=abc");
  EXPECT_EQ(got[0].header("Host"), "api.ejemplo.test");
  EXPECT_EQ(got[0].header("User-Agent"), "Tolvana/0.5.27");
  // Only the caller's headers: no Accept, no Content-Type of the transport.
  EXPECT_FALSE(got[0].header("Accept").has_value());
  EXPECT_FALSE(got[0].header("Content-Type").has_value());
  EXPECT_FALSE(got[0].header("Content-Length").has_value());
  EXPECT_EQ(got[1].header("Authorization"), "Bearer t0k3n");
  EXPECT_EQ(got[1].header("X-Uno"), "1");
}

TEST(Https, HeaderTextIsAlwaysUtf8) {
  FakeServer server(peers::tls_for(kApi));
  peers::Seam seam({{kApi, &server}});
  // A lone 0xE9 byte is not valid UTF-8 and has to become the replacement character, bytes EF BF
  // BD. The second header is valid already and must pass through unchanged.
  server.on("GET", "/raro", Reply{.headers = {{"X-Nombre", "caf\xe9"}, {"X-Bien", "ñandú"}}});
  const auto reply = http_request("GET", "https://api.ejemplo.test/raro", {}, {}, 30'000, {}, {});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(header_value(reply->headers, "x-nombre"), "caf\xef\xbf\xbd");
  EXPECT_EQ(header_value(reply->headers, "x-bien"), "ñandú");
}

TEST(Https, UploadGoesOutInPiecesOf256KiB) {
  FakeServer server(peers::tls_for("subida.ejemplo.test"));
  peers::Seam seam({{"subida.ejemplo.test", &server}});
  server.on("PUT", "/subir", Reply{.status = 201, .body = "{\"ok\":true}"});
  // Splits into two full pieces of 262,144 bytes and a last one of 75,712.
  const std::string body = peers::pattern(600'000);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  std::string answer;
  const auto reply = http_request(
      "PUT", "https://subida.ejemplo.test/subir", {"Content-Type: video/mp4"}, body, 60'000,
      [&](std::uint64_t sent, std::uint64_t total) {
        // Records each report; sent is the running total, not the size of the latest piece.
        calls.emplace_back(sent, total);
        return true;
      },
      body_collect(answer));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 201u);
  EXPECT_EQ(answer, "{\"ok\":true}");
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {262'144, 600'000}, {524'288, 600'000}, {600'000, 600'000}};
  EXPECT_EQ(calls, expected);
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "PUT");
  EXPECT_EQ(got[0].header("Content-Length"), "600000");
  EXPECT_EQ(got[0].header("Content-Type"), "video/mp4");
  // The upload starts straight away instead of asking the server for permission to continue.
  EXPECT_FALSE(got[0].header("Expect").has_value());
  // Compared as a bool so that a failure does not dump 600,000 bytes.
  EXPECT_TRUE(got[0].body == body);
}

// A body source handing out a text, counting what it was asked for.
struct Source {
  std::string text;
  std::size_t largest_room = 0;
  std::vector<std::uint64_t> offsets{};
  BodySource body() {
    return {text.size(), [this](std::uint64_t offset, char* into, std::size_t room) {
              largest_room = std::max(largest_room, room);
              offsets.push_back(offset);
              // Gives what fits or what is left, whichever is smaller. For 600,000 bytes at offset
              // 524,288 with room for 262,144, that is 75,712. The inner minimum keeps the
              // subtraction from wrapping around when the offset lies past the end, so the result
              // is then 0.
              const std::size_t n = static_cast<std::size_t>(
                  std::min<std::uint64_t>(room, text.size() - std::min<std::uint64_t>(offset, text.size())));
              std::copy_n(text.data() + offset, n, into);
              return n;
            }};
  }
};

TEST(Https, StreamedBodyGoesOutInPiecesOf256KiB) {
  FakeServer server(peers::tls_for("subida.ejemplo.test"));
  peers::Seam seam({{"subida.ejemplo.test", &server}});
  server.on("PUT", "/subir", Reply{.status = 201, .body = "{\"ok\":true}"});
  // The same size as in the buffered upload above, so the expected progress reports are the same
  // three.
  Source source{peers::pattern(600'000)};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  std::string answer;
  const auto reply = http_request_streamed(
      "PUT", "https://subida.ejemplo.test/subir", {"Content-Type: video/mp4"}, source.body(),
      60'000,
      [&](std::uint64_t sent, std::uint64_t total) {
        calls.emplace_back(sent, total);
        return true;
      },
      body_collect(answer));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 201u);
  EXPECT_EQ(answer, "{\"ok\":true}");
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {262'144, 600'000}, {524'288, 600'000}, {600'000, 600'000}};
  EXPECT_EQ(calls, expected);
  // The source is not offered more than one piece of room at a time, so a large upload need not be
  // held in memory whole.
  EXPECT_LE(source.largest_room, kUploadChunk);
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Content-Length"), "600000");
  EXPECT_TRUE(got[0].body == source.text);
}

TEST(Https, StreamedBodyFailuresAndCancel) {
  FakeServer server(peers::tls_for(kApi));
  peers::Seam seam({{kApi, &server}});
  server.on("POST", "/subir", Reply{.status = 200});
  // The source runs dry after 300,000 of the 600,000 bytes it announced.
  Source source{peers::pattern(300'000)};
  BodySource short_body = source.body();
  // Overrides only the announced size. At offset 300,000 the reader returns 0 with half the body
  // still owed, and the call has to fail instead of passing off a shorter upload as complete.
  short_body.size = 600'000;
  const auto dry = http_request_streamed("POST", "https://api.ejemplo.test/subir", {}, short_body,
                                         30'000, progress_continue, {});
  ASSERT_FALSE(dry.has_value());
  EXPECT_EQ(dry.error(), "no se pudo leer lo que se sube");

  Source full{peers::pattern(600'000)};
  int calls = 0;
  const auto cancelled = http_request_streamed(
      "POST", "https://api.ejemplo.test/subir", {}, full.body(), 30'000,
      [&](std::uint64_t sent, std::uint64_t) { return ++calls, sent < 262'144; }, {});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error(), "Cancelado");
  EXPECT_EQ(calls, 1);

  // An empty source is a body of length 0, never read.
  Source empty{""};
  const auto nothing = http_request_streamed("POST", "https://api.ejemplo.test/subir", {},
                                             empty.body(), 30'000, progress_continue, {});
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  // No offset was requested, so the reader was not called even once.
  EXPECT_TRUE(empty.offsets.empty());
  // The cancelled upload may be recorded by the server after this one, once its
  // connection closes, so look for the empty request rather than take the last.
  const auto got = server.received();
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const auto& request) {
    return request.header("Content-Length") == "0" && request.body.empty();
  }));
}

// A 307 sends the same body again: the source is read from the start anew.
TEST(Https, StreamedBodyIsSentAgainAfterARedirect) {
  FakeServer server(peers::tls_for(kApi));
  peers::Seam seam({{kApi, &server}});
  // Unlike the 303 tested further down, a 307 keeps both the method and the body, so the PUT has
  // to arrive complete at the second path.
  server.on("PUT", "/antes", Reply{.status = 307, .headers = {{"Location", "/despues"}}});
  server.on("PUT", "/despues", Reply{.status = 200, .body = "listo"});
  Source source{peers::pattern(300'000)};
  std::string answer;
  const auto reply = http_request_streamed("PUT", "https://api.ejemplo.test/antes", {},
                                           source.body(), 30'000, progress_continue,
                                           body_collect(answer));
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(answer, "listo");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[1].body == source.text);
  // Two reads at offset 0 mean one full pass for each request; a source that cannot go back to its
  // start would break here.
  EXPECT_EQ(std::count(source.offsets.begin(), source.offsets.end(), 0u), 2);
}

TEST(Https, EmptyBodyPostSendsLengthZeroWithoutProgress) {
  FakeServer server(peers::tls_for(kApi));
  peers::Seam seam({{kApi, &server}});
  server.on("POST", "/vacio", Reply{.status = 200});
  int calls = 0;
  const auto reply = http_request("POST", "https://api.ejemplo.test/vacio", {}, {}, 30'000,
                                  [&](std::uint64_t, std::uint64_t) { return ++calls, true; }, {});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(calls, 0);
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  // The length is sent even without a body, so the server knows that nothing follows.
  EXPECT_EQ(got[0].header("Content-Length"), "0");
  EXPECT_FALSE(got[0].header("Content-Type").has_value());
}

TEST(Https, ProgressAnsweringFalseCancels) {
  FakeServer server(peers::tls_for(kApi));
  peers::Seam seam({{kApi, &server}});
  server.on("POST", "/subir", Reply{.status = 200});
  const std::string body = peers::pattern(600'000);
  int calls = 0;
  const auto reply = http_request("POST", "https://api.ejemplo.test/subir", {}, body, 30'000,
                                  [&](std::uint64_t sent, std::uint64_t) {
                                    ++calls;
                                    // The first report comes after one whole piece, and answering
                                    // false there must prevent a second report.
                                    EXPECT_EQ(sent, 262'144u);
                                    return false;
                                  },
                                  {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "Cancelado");
  EXPECT_EQ(calls, 1);
}

TEST(Https, BufferedBodyLimit) {
  FakeServer server(peers::tls_for(kApi));
  peers::Seam seam({{kApi, &server}});
  // The limit is inclusive, and one byte more fails the whole request. The text is the one for a
  // stopped reply, the same as when a body callback answers false.
  const std::string exact(kMaxBufferedBody, 'm');
  server.on("GET", "/exacto", Reply{.body = exact});
  server.on("GET", "/grande", Reply{.body = exact + "m"});
  const auto ok = http_request_buffered("GET", "https://api.ejemplo.test/exacto", {}, {}, 120'000);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->status, 200u);
  EXPECT_EQ(ok->body.size(), 67'108'864u);
  const auto big = http_request_buffered("GET", "https://api.ejemplo.test/grande", {}, {}, 120'000);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "respuesta cortada");
}

TEST(Https, ChunksAreAtMost256KiBAndChunkedRepliesJoin) {
  FakeServer server(peers::tls_for(kApi));
  peers::Seam seam({{kApi, &server}});
  const std::string body = peers::pattern(1'500'000);
  // Fifteen chunks of 100,000 bytes, whose borders must leave no trace in the joined body.
  server.on("GET", "/trozos", Reply{.body = body, .chunked = true, .chunk_size = 100'000});
  std::string joined;
  std::size_t largest = 0;
  const auto reply = http_request("GET", "https://api.ejemplo.test/trozos", {}, {}, 60'000,
                                  progress_continue, [&](std::string_view piece) {
                                    largest = std::max(largest, piece.size());
                                    joined.append(piece);
                                    return true;
                                  });
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(joined == body);
  // Shows that the callback ran with data; otherwise the upper bound below would hold for nothing.
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, 262'144u);
}

TEST(Https, TransportFailuresHaveTheirTexts) {
  FakeServer server(peers::tls_for(kApi));
  peers::Seam seam({{kApi, &server}});
  // Nothing listens on port 1 of this machine.
  tlv::fakes::set_env("TLV_TEST_HOSTS",
                      server.hosts_entry(kApi) + ",cerrado.ejemplo.test=127.0.0.1:1");
  // Three ways to fail after connecting: a reply held back until release(), a body cut after 1,000
  // of its 100,000 bytes, and a connection dropped without a reply.
  server.on("GET", "/espera", Reply{.hold = true});
  server.on("GET", "/cortada", Reply{.body = peers::pattern(100'000), .cut_after = 1'000});
  server.on("GET", "/colgada", Reply{.drop = true});

  const auto refused =
      http_request("GET", "https://cerrado.ejemplo.test/x", {}, {}, 10'000, {}, {});
  EXPECT_EQ(refused.error(), "sin conexión a internet");
  const auto slow = http_request("GET", "https://api.ejemplo.test/espera", {}, {}, 1'000, {}, {});
  // Lets the held request finish before the next ones use the same server.
  server.release();
  EXPECT_EQ(slow.error(), "el servidor no respondió");
  const auto cut = http_request("GET", "https://api.ejemplo.test/cortada", {}, {}, 10'000, {}, {});
  // The headers had arrived before the cut, so this is a broken download and not a silent server.
  EXPECT_EQ(cut.error(), "se cortó la descarga");
  const auto dropped =
      http_request("GET", "https://api.ejemplo.test/colgada", {}, {}, 10'000, {}, {});
  // A dropped connection gets the same text as a timeout: in both cases no answer came.
  EXPECT_EQ(dropped.error(), "el servidor no respondió");
}

TEST(Https, StoppingTheChunkCallbackCutsTheReply) {
  FakeServer server(peers::tls_for(kApi));
  peers::Seam seam({{kApi, &server}});
  server.on("GET", "/larga", Reply{.body = peers::pattern(2'000'000)});
  int calls = 0;
  const auto reply = http_request("GET", "https://api.ejemplo.test/larga", {}, {}, 30'000, {},
                                  [&](std::string_view) { return ++calls < 2; });
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "respuesta cortada");
  EXPECT_EQ(calls, 2);
}

TEST(Https, CertificatesAreAlwaysChecked) {
  // All three kinds give the same text as an unreachable host; the cause is not named at this
  // level. The empty record shows that the request did not reach the server.
  for (const Tls tls : {Tls::Expired, Tls::SelfSigned, Tls::WrongName}) {
    FakeServer server(peers::tls_for(kApi, tls));
    peers::Seam seam({{kApi, &server}});
    server.on("GET", "/x", Reply{.body = "secreto"});
    const auto reply = http_request("GET", "https://api.ejemplo.test/x", {}, {}, 10'000, {}, {});
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "sin conexión a internet");
    EXPECT_TRUE(server.received().empty());
  }
  // The test CA is trusted only for mapped names, never for a plain address.
  FakeServer server(peers::tls_for("127.0.0.1"));
  peers::Seam seam({{kApi, &server}});
  const auto reply = http_request("GET", server.base_url() + "/x", {}, {}, 10'000, {}, {});
  EXPECT_EQ(reply.error(), "sin conexión a internet");
  // Nor without the CA hook.
  FakeServer other(peers::tls_for(kApi));
  // The name is mapped and the certificate fits it; only the false argument differs from the tests
  // that succeed.
  peers::Seam no_ca({{kApi, &other}}, false);
  const auto untrusted = http_request("GET", "https://api.ejemplo.test/x", {}, {}, 10'000, {}, {});
  EXPECT_EQ(untrusted.error(), "sin conexión a internet");
}

TEST(Https, RedirectsKeepCredentialsOnTheirHost) {
  FakeServer first(peers::tls_for("uno.ejemplo.test"));
  FakeServer second(peers::tls_for("dos.ejemplo.test"));
  FakeServer plain;
  peers::Seam seam({{"uno.ejemplo.test", &first}, {"dos.ejemplo.test", &second}});
  // The redirect carries a query, which has to survive into the second request's target.
  first.on("GET", "/mismo", Reply{.status = 302, .headers = {{"Location", "/destino?a=1"}}});
  first.on("GET", "/destino", Reply{.body = "aquí"});
  first.on("POST", "/otro",
           Reply{.status = 303, .headers = {{"Location", "https://dos.ejemplo.test/final"}}});
  first.on(
      "GET", "/inseguro",
      Reply{.status = 301, .headers = {{"Location", plain.base_url() + "/x"}}, .body = "mudado"});
  second.on("GET", "/final", Reply{.body = "final"});
  // One credential and one ordinary header, to show that only the credential is held back on
  // another host.
  const std::vector<std::string> auth = {"Authorization: Bearer secreto", "X-Otro: si"};

  std::string body;
  auto same = http_request("GET", "https://uno.ejemplo.test/mismo", auth, {}, 30'000, {},
                           body_collect(body));
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(same->status, 200u);
  EXPECT_EQ(body, "aquí");
  auto got = first.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].target, "/destino?a=1");
  // Same host, so the credential goes along with the second request.
  EXPECT_EQ(got[1].header("Authorization"), "Bearer secreto");

  // The collector appends to this string, so without clearing it the next body would follow the
  // previous one.
  body.clear();
  // A 303 turns the POST into a GET: the second host must receive neither the body nor the
  // Authorization header, though it still gets X-Otro.
  auto other = http_request("POST", "https://uno.ejemplo.test/otro", auth, "{\"a\":1}", 30'000, {},
                            body_collect(body));
  ASSERT_TRUE(other.has_value()) << other.error();
  EXPECT_EQ(body, "final");
  const auto at_second = second.received();
  ASSERT_EQ(at_second.size(), 1u);
  EXPECT_EQ(at_second[0].method, "GET");
  EXPECT_FALSE(at_second[0].header("Authorization").has_value());
  EXPECT_EQ(at_second[0].header("X-Otro"), "si");
  EXPECT_TRUE(at_second[0].body.empty());

  body.clear();
  // Going from https down to http is not followed. The 301 and its own body are handed to the
  // caller, and the plain server stays without requests, so the credential does not travel
  // unencrypted.
  auto downgrade = http_request("GET", "https://uno.ejemplo.test/inseguro", auth, {}, 30'000, {},
                                body_collect(body));
  ASSERT_TRUE(downgrade.has_value()) << downgrade.error();
  EXPECT_EQ(downgrade->status, 301u);
  EXPECT_EQ(body, "mudado");
  EXPECT_TRUE(plain.received().empty());
}

}  // namespace
