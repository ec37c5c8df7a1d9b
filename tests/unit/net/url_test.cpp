/*
 * Checks the address and request rules of the net and web layers without any fake server. Tables
 * feed split_url, parse_test_hosts and resolve_location and compare each part of the result. The
 * http_request cases tell by the error text how far a call got: refused for its scheme, refused
 * while being prepared, or failed at the connection. Those calls aim at ports 1 and 9 of this
 * machine, so no outside network is needed.
 */
#include <gtest/gtest.h>

#include "net/net.h"
#include "web/exchange.h"
#include "web/test_hooks.h"

namespace {

using tlv::net::split_url;

// The scheme is lowered but the host keeps its case, and brackets stay around an IPv6 host. User
// info and fragment are dropped, and a query straight after the host gets a "/" in front: "?q=1"
// becomes "/?q=1". Plain http splits as well; refusing it is left to http_request.
TEST(SplitUrl, PartsOfAnAddress) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* target;
  };
  const Case cases[] = {
      {"https://api.ejemplo.test", "https", "api.ejemplo.test", 443, "/"},
      {"https://api.ejemplo.test/v1/x?key=1&b=2", "https", "api.ejemplo.test", 443,
       "/v1/x?key=1&b=2"},
      {"HTTPS://Api.Ejemplo.test:8443/a", "https", "Api.Ejemplo.test", 8443, "/a"},
      {"https://api.ejemplo.test?q=1", "https", "api.ejemplo.test", 443, "/?q=1"},
      {"https://api.ejemplo.test/a#frag", "https", "api.ejemplo.test", 443, "/a"},
      {"https://user:pw@api.ejemplo.test/a", "https", "api.ejemplo.test", 443, "/a"},
      {"https://[::1]:9000/a", "https", "[::1]", 9000, "/a"},
      {"http://api.ejemplo.test/a", "http", "api.ejemplo.test", 80, "/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto split = split_url(c.url);
    ASSERT_TRUE(split.has_value()) << split.error();
    EXPECT_EQ(split->scheme, c.scheme);
    EXPECT_EQ(split->host, c.host);
    EXPECT_EQ(split->port, c.port);
    EXPECT_EQ(split->target, c.target);
  }
}

TEST(SplitUrl, UnusableAddresses) {
  // Counting the leading slash, ok_path has a target of 8,191 characters and is accepted, while
  // long_path has 8,192 and is refused. The 256-character host is over its limit too.
  const std::string long_path = "https://a.test/" + std::string(8191, 'p');
  const std::string ok_path = "https://a.test/" + std::string(8190, 'p');
  const std::string long_host = "https://" + std::string(256, 'h') + "/";
  // Blanks and line breaks must be refused because the target is written into the request line:
  // "\r\nX: y" would otherwise end that line and add a header.
  const std::string cases[] = {
      "",
      "api.ejemplo.test/a",
      "ftp://a.test/",
      "https://",
      "https:///a",
      "https://a.test:0/",
      "https://a.test:70000/",
      "https://a.test:x/",
      "https://a.test/a b",
      "https://a.test/a\r\nX: y",
      long_path,
      long_host,
  };
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    const auto split = split_url(url);
    ASSERT_FALSE(split.has_value());
    EXPECT_EQ(split.error(), "dirección no válida");
  }
  EXPECT_TRUE(split_url(ok_path).has_value());
}

// split_url takes http addresses, so this refusal has to come from http_request itself.
TEST(HttpRequest, PlainHttpIsRefusedBeforeConnecting) {
  // Port 9 of this machine: were a connection tried, it would fail otherwise.
  const auto reply = tlv::net::http_request("GET", "http://127.0.0.1:9/x", {}, {}, 5'000,
                                            tlv::net::progress_continue, {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "solo se aceptan conexiones https");
}

// A line break in a header would add a second header, and blanks in the method would write a
// request line of the caller's making. The address is a valid https one, so only the header or the
// method can cause the preparation error.
TEST(HttpRequest, RefusesWhatWouldChangeTheRequest) {
  const auto bad_header = tlv::net::http_request("GET", "https://127.0.0.1:9/x",
                                                 {"X-Uno: a\r\nX-Dos: b"}, {}, 5'000, {}, {});
  ASSERT_FALSE(bad_header.has_value());
  EXPECT_EQ(bad_header.error(), "no se pudo preparar la petición");
  const auto bad_method =
      tlv::net::http_request("GET /otra HTTP/1.1", "https://127.0.0.1:9/x", {}, {}, 5'000, {}, {});
  ASSERT_FALSE(bad_method.has_value());
  EXPECT_EQ(bad_method.error(), "no se pudo preparar la petición");
}

TEST(TestHooks, OnlyLoopbackMappingsAreTaken) {
  const auto m = tlv::web::parse_test_hosts(
      "api.ejemplo.test=127.0.0.1:8001, Otro.Test = 127.0.0.1:9 ,malo=10.0.0.1:80,"
      "sinpuerto=127.0.0.1:,nada,grande=127.0.0.1:70000,fuera=127.0.0.10:80,=127.0.0.1:5");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].host, "api.ejemplo.test");
  EXPECT_EQ(m[0].port, 8001);
  EXPECT_EQ(m[1].host, "otro.test");
  EXPECT_EQ(m[1].port, 9);
  // Tabs are blanks as spaces are.
  const auto tabs = tlv::web::parse_test_hosts("\tTab.Test\t=\t127.0.0.1:7\t");
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs[0].host, "tab.test");
  EXPECT_EQ(tabs[0].port, 7);
}

// "otra" replaces what follows the last slash of the base path, giving "/dir/otra", while "?z=2"
// keeps "/dir/page" and replaces only the query. "//c.test/y" borrows the scheme of the base. A
// step from https down to http resolves here, so whoever follows the redirect must decide whether
// to allow it.
TEST(Redirects, LocationResolvesAgainstTheAnsweringAddress) {
  const tlv::web::Target base{true, "a.test", 443, "/dir/page?x=1"};
  struct Case {
    const char* location;
    bool secure;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"https://b.test/x", true, "b.test", 443, "/x"},
      {"https://b.test:8443", true, "b.test", 8443, "/"},
      {"http://b.test/x?y#z", false, "b.test", 80, "/x?y"},
      {"//c.test/y", true, "c.test", 443, "/y"},
      {"/root?q", true, "a.test", 443, "/root?q"},
      {"otra", true, "a.test", 443, "/dir/otra"},
      {"?z=2", true, "a.test", 443, "/dir/page?z=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const auto t = tlv::web::resolve_location(base, c.location);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->secure, c.secure);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->path, c.path);
  }
  // Other schemes, an empty location and a port above 65535 give no target at all, rather than
  // falling back to the base.
  EXPECT_FALSE(tlv::web::resolve_location(base, "ftp://b.test/").has_value());
  EXPECT_FALSE(tlv::web::resolve_location(base, "javascript:alert(1)").has_value());
  EXPECT_FALSE(tlv::web::resolve_location(base, "").has_value());
  EXPECT_FALSE(tlv::web::resolve_location(base, "https://b.test:99999/").has_value());
}

}  // namespace

namespace {

// Port 1 of this machine has no listener: the real transport runs up to the
// connection and reports it with the request's own texts.
TEST(Transport, NoListenerOnLoopback) {
  // https is needed to get past the scheme check and reach the connection.
  const auto reply = tlv::net::http_request("GET", "https://127.0.0.1:1/x", {}, {}, 10'000,
                                            tlv::net::progress_continue, {});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "sin conexión a internet");
}

}  // namespace
