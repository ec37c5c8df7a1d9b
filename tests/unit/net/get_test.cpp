/*
 * Runs http_get against local fake servers and checks both what the server received and what the
 * caller gets back. A Seam maps host names to those servers, so the tests can request the real
 * https address of the site; it takes the servers by address, so they are created first. A reply
 * with any status tested here counts as success, while a failed connection, a rejected certificate
 * or an oversized body gives an error text. Replies are registered before the request that needs
 * them.
 */
#include <gtest/gtest.h>

#include "fake_server.h"
#include "peers.h"
#include "web/web.h"

namespace {

using tlv::fakes::FakeServer;
using tlv::fakes::Reply;
using tlv::fakes::Tls;
using namespace tlv::web;

constexpr const char* kSite = "actualizaciones.brasvel.com";

// Carries its own User-Agent, so tests using this list do not exercise the default one.
const HeaderPair kHeaders[] = {{"User-Agent", "Tolvana/0.5.27 (actualizaciones)"},
                               {"Cache-Control", "no-cache"}};

// Puts a reason into the fixed frame of error 12175, so the certificate cases only spell out the
// part that differs.
std::string secure_text(const std::string& why) {
  return "error de red 12175 (conexión segura rechazada: " + why + ")";
}

TEST(HttpGet, SendsTheAgentAndOneHeaderOverHttps) {
  FakeServer server(peers::tls_for(kSite));
  peers::Seam seam({{kSite, &server}});
  // Registered without a query, yet it answers the request ending in ?x=1; the query is checked on
  // the recorded target instead.
  server.on("GET", "/tolvana/version.json", Reply{.body = "{\"version\":\"0.6.0\"}"});
  const auto reply =
      http_get("https://actualizaciones.brasvel.com/tolvana/version.json?x=1", kHeaders, 10'000);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "{\"version\":\"0.6.0\"}");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/tolvana/version.json?x=1");
  EXPECT_EQ(got[0].header("User-Agent"), "Tolvana/0.5.27 (actualizaciones)");
  EXPECT_EQ(got[0].header("Cache-Control"), "no-cache");
  // Counts the agent headers, because looking one up by name would not reveal that the default had
  // been sent next to the caller's. The name test adds 1 for a match and 0 otherwise.
  std::size_t user_agents = 0;
  for (const auto& [name, value] : got[0].headers) user_agents += is_user_agent_name(name);
  EXPECT_EQ(user_agents, 1u);
}

TEST(HttpGet, PlainHttpWithPortAndDefaultAgent) {
  FakeServer server;
  peers::Seam seam({{"descargas.ejemplo.test", &server}});
  server.on("GET", "/a", Reply{.status = 500, .body = "mal"});
  // No User-Agent in this list, so the default one, Brasvel, has to be filled in.
  const HeaderPair headers[] = {{"Cache-Control", "no-cache"}, {"X-Extra", "1"}};
  const auto reply =
      http_get(server.base_url("descargas.ejemplo.test") + "/a?b=1", headers, 10'000);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 500);  // a status is an answer, not a failure
  EXPECT_EQ(reply->body, "mal");
  const auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/a?b=1");
  EXPECT_EQ(got[0].header("User-Agent"), "Brasvel");
  EXPECT_EQ(got[0].header("X-Extra"), "1");

  // The agent is recognised in any letter case, and of two entries the first one wins.
  const HeaderPair upper[] = {{"USER-AGENT", "Brasvel/0.5.27 (actualizaciones)"},
                              {"user-agent", "segundo"}};
  ASSERT_TRUE(http_get(server.base_url("descargas.ejemplo.test") + "/a", upper, 10'000));
  // Index 1 is the second request to this server; at() throws if it was not recorded.
  EXPECT_EQ(server.received().at(1).header("User-Agent"), "Brasvel/0.5.27 (actualizaciones)");
}

TEST(HttpGet, ReceiverTakesTheBodyInPiecesOf64KiB) {
  FakeServer server(peers::tls_for(kSite));
  peers::Seam seam({{kSite, &server}});
  const std::string body = peers::pattern(1'000'000);
  // The server's chunks of 300,000 bytes are larger than 64 KiB, so the limit on a piece has to
  // come from the reading side and not from how the data arrived.
  server.on("GET", "/paquete.zip", Reply{.body = body, .chunked = true, .chunk_size = 300'000});
  std::string joined;
  std::size_t largest = 0;
  const auto reply = http_get("https://actualizaciones.brasvel.com/paquete.zip", kHeaders, 30'000,
                              [&](std::string_view piece) {
                                largest = std::max(largest, piece.size());
                                joined.append(piece);
                                return true;
                              });
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  // With a receiver the data goes only there, and the body of the reply stays empty.
  EXPECT_TRUE(reply->body.empty());
  // Compared inside EXPECT_TRUE so that a mismatch does not print a million bytes twice.
  EXPECT_TRUE(joined == body);
  EXPECT_LE(largest, kGetReadChunk);
}

TEST(HttpGet, ReceiverThatStopsEndsWithSuccessAndNoBody) {
  FakeServer server(peers::tls_for(kSite));
  peers::Seam seam({{kSite, &server}});
  // Far more than one piece, so ignoring the receiver's answer would show up as further calls.
  server.on("GET", "/paquete.zip", Reply{.body = peers::pattern(3'000'000)});
  int calls = 0;
  const auto reply = http_get("https://actualizaciones.brasvel.com/paquete.zip", kHeaders, 30'000,
                              [&](std::string_view) {
                                ++calls;
                                // Answering false ends the transfer, but here it is the caller's
                                // choice and not a failure: the status is still returned and no
                                // error is set.
                                return false;
                              });
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  EXPECT_TRUE(reply->body.empty());
  EXPECT_EQ(calls, 1);
}

TEST(HttpGet, BodyInMemoryOverTheLimitIsAnError) {
  FakeServer server(peers::tls_for(kSite));
  peers::Seam seam({{kSite, &server}});
  // The limit is inclusive: 64 x 1,048,576 = 67,108,864 bytes are accepted, and a single byte more
  // turns the whole reply into an error.
  const std::string exact(kMaxMemoryBody, 'z');
  server.on("GET", "/exacto", Reply{.body = exact});
  server.on("GET", "/grande", Reply{.body = exact + "z"});
  const auto ok = http_get("https://actualizaciones.brasvel.com/exacto", kHeaders, 60'000);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->body.size(), 67'108'864u);
  const auto big = http_get("https://actualizaciones.brasvel.com/grande", kHeaders, 60'000);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "respuesta demasiado grande: pasa de 64 MiB");
}

TEST(HttpGet, EachRejectedCertificateSaysWhy) {
  struct Case {
    Tls tls;
    std::string text;
  };
  const Case cases[] = {
      {Tls::Expired, secure_text("la fecha y hora de tu PC están mal: corrígelas en Configuración "
                                 "→ Hora e idioma → Sincronizar ahora")},
      {Tls::SelfSigned,
       secure_text("Windows no confía en el certificado del sitio: casi siempre es el antivirus "
                   "revisando conexiones seguras (escaneo HTTPS/SSL) o un proxy; también pasa si a "
                   "Windows le faltan certificados raíz (Windows Update)")},
      {Tls::WrongName, secure_text("respondió un servidor que no es actualizaciones.brasvel.com: "
                                   "revisa el antivirus, el proxy o el DNS")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new server for each case, since the kind of certificate is fixed when the server is
    // created.
    FakeServer server(peers::tls_for(kSite, c.tls));
    peers::Seam seam({{kSite, &server}});
    server.on("GET", "/v.json", Reply{.body = "{}"});
    const auto reply = http_get("https://actualizaciones.brasvel.com/v.json", kHeaders, 10'000);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), c.text);
    // Read right after the failed call, the separate error text has to agree with the error that
    // call returned.
    EXPECT_EQ(net_error_text(), c.text);
    // The certificate is refused during the handshake, so the request itself, with its headers, is
    // not sent.
    EXPECT_TRUE(server.received().empty());
  }
}

TEST(HttpGet, NetworkFailuresNameTheirCause) {
  FakeServer server(peers::tls_for(kSite));
  peers::Seam seam({{kSite, &server}});
  // Setting the variable replaces its whole value, so the entry for the site has to be repeated
  // next to the host that refuses connections.
  tlv::fakes::set_env("TLV_TEST_HOSTS",
                      server.hosts_entry(kSite) + ",cerrado.ejemplo.test=127.0.0.1:1");
  // The reply is held back until release(), so the short limit of 1'000 below runs out first.
  server.on("GET", "/lento", Reply{.hold = true});
  const auto refused = http_get("https://cerrado.ejemplo.test/v.json", kHeaders, 10'000);
  EXPECT_EQ(refused.error(),
            "error de red 12029 (no se pudo conectar: un firewall, antivirus o VPN lo está "
            "bloqueando)");
  const auto slow = http_get("https://actualizaciones.brasvel.com/lento", kHeaders, 1'000);
  // Frees the held reply once the timeout has happened, before the server goes out of scope.
  server.release();
  EXPECT_EQ(slow.error(), "error de red 12002 (tardó demasiado en responder: revisa tu internet)");
}

TEST(HttpGet, RedirectNeverDowngradesToPlainHttp) {
  FakeServer secure(peers::tls_for(kSite));
  FakeServer plain;
  peers::Seam seam({{kSite, &secure}, {"espejo.ejemplo.test", &plain}});
  // A redirect from https to http is not followed. The caller gets the 302 itself as a normal
  // reply, and the plain server must see no request.
  secure.on("GET", "/v.json",
            Reply{.status = 302,
                  .headers = {{"Location", plain.base_url("espejo.ejemplo.test") + "/v.json"}}});
  // The control case: a redirect with a relative address stays on the same https host and is
  // followed to its body.
  secure.on("GET", "/movido", Reply{.status = 301, .headers = {{"Location", "/v2.json"}}});
  secure.on("GET", "/v2.json", Reply{.body = "nuevo"});
  const auto moved = http_get("https://actualizaciones.brasvel.com/movido", kHeaders, 10'000);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  EXPECT_EQ(moved->body, "nuevo");
  const auto down = http_get("https://actualizaciones.brasvel.com/v.json", kHeaders, 10'000);
  ASSERT_TRUE(down.has_value()) << down.error();
  EXPECT_EQ(down->status, 302);
  EXPECT_TRUE(plain.received().empty());
}

}  // namespace
