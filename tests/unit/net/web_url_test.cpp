/*
 * Fixes the behaviour of parse_web_url and of http_get when no reply can be had. This parser is
 * not interchangeable with split_url: it wants the scheme in lower case, accepts port 0 and leaves
 * some odd authorities whole as the host. The http_get cases then tell a refused address from a
 * failed connection by the error text.
 */
#include <gtest/gtest.h>

#include "web/web.h"

namespace {

using tlv::web::parse_web_url;

// Only a slash ends the authority, so "a.test?q=1" stays whole as the host with path "/";
// split_url would cut it at the question mark.
TEST(WebUrl, AddressTable) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"https://actualizaciones.brasvel.com", true, "actualizaciones.brasvel.com", 443, "/"},
      {"http://descargas.test:8080/a?b=1", false, "descargas.test", 8080, "/a?b=1"},
      {"https://a.test:65535/x/y", true, "a.test", 65535, "/x/y"},
      {"https://a.test:0/", true, "a.test", 0, "/"},
      // The text after the first colon is not all digits: no port, the whole
      // authority is the host on the scheme's default port.
      {"https://[::1]:8443/v", true, "[::1]:8443", 443, "/v"},
      {"http://a.test:80x/", false, "a.test:80x", 80, "/"},
      {"https://a.test?q=1", true, "a.test?q=1", 443, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto u = parse_web_url(c.url);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->secure, c.secure);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->path, c.path);
  }
}

TEST(WebUrl, UnusableAddresses) {
  // A colon with nothing after it is refused, unlike "80x", which becomes part of the host. Ports
  // past 65535 must fail rather than wrap: 70000 cut to 16 bits would be 4464.
  for (const char* url : {"https://a.test:/x", "https://a.test:70000/", "https://a.test:999999/",
                          "ftp://a.test/", "HTTPS://a.test/", "Http://a.test/", "a.test/x", ""}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(parse_web_url(url).has_value());
  }
}

TEST(WebUrl, UnusableAddressFailsBeforeAnyConnection) {
  const tlv::web::HeaderPair headers[] = {{"User-Agent", "X/1"}, {"Cache-Control", "no-cache"}};
  const auto reply = tlv::web::http_get("HTTPS://a.test/", headers, 10'000);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "URL no válida");
}

// Case is ignored but length and punctuation count, so a trailing blank makes it another name.
TEST(WebUrl, UserAgentName) {
  EXPECT_TRUE(tlv::web::is_user_agent_name("User-Agent"));
  EXPECT_TRUE(tlv::web::is_user_agent_name("USER-AGENT"));
  EXPECT_FALSE(tlv::web::is_user_agent_name("User-Agent "));
  EXPECT_FALSE(tlv::web::is_user_agent_name("User_Agent"));
}

}  // namespace

namespace {

TEST(WebGet, NoListenerOnLoopback) {
  const tlv::web::HeaderPair headers[] = {{"User-Agent", "X/1"}, {"Cache-Control", "no-cache"}};
  const auto reply = tlv::web::http_get("http://127.0.0.1:1/v.json", headers, 10'000);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(),
            "error de red 12029 (no se pudo conectar: un firewall, antivirus o VPN lo está "
            "bloqueando)");
  // net_error_text must still give the text of the call that has just failed.
  EXPECT_EQ(tlv::web::net_error_text(), reply.error());
}

}  // namespace
