// The request frame's server on a loopback port of its own, spoken to by
// hand: framing, interim answers, dropped requests, bodies and file ranges.
#include <gtest/gtest.h>

#include <sstream>

#include <boost/asio.hpp>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "http/http.h"
#include "loopback/http_server.h"
#include "loopback/socket_flags.h"

using namespace tlv;
using namespace tlv::http;

namespace {

// One parsed answer. The status stays 0 when the bytes hold no complete head, so a failed exchange
// cannot pass for a real status.
struct Reply {
  int status = 0;
  // A header that comes twice keeps its last value. Reading an absent name with [] inserts an
  // empty string, so absence is tested with count().
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;                            // de-chunked
  std::string raw;
};

// Changes ASCII letters only, whatever the locale: 'A' is 65 and becomes 97, 'a'. Other bytes stay
// as they are.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Parses the last answer in `raw` after any interim 1xx answers.
Reply parse(const std::string& raw) {
  // Walks head by head from the start of the bytes: a 1xx head is read and passed over, the first
  // head with a status of 200 or more ends the walk, and what follows it is the body.
  Reply r;
  r.raw = raw;
  std::size_t at = 0;
  for (;;) {
    auto end = raw.find("\r\n\r\n", at);
    // Without a full head the result keeps what was read so far: status 0 for empty bytes, or 100
    // when only an interim answer arrived.
    if (end == std::string::npos) return r;
    std::string head = raw.substr(at, end - at);
    // "HTTP/1.1 " fills offsets 0 to 8, so the three digits of the status start at 9.
    r.status = std::stoi(head.substr(9, 3));
    // Headers of an interim answer must not mix with those of the final one.
    r.headers.clear();
    std::size_t line = head.find("\r\n");
    // `line` points at the CRLF before a header, so the text starts two bytes on. The last header
    // has no CRLF after it, because the head was cut before the blank line; it runs to the end.
    while (line != std::string::npos) {
      std::size_t next = head.find("\r\n", line + 2);
      std::string h =
          head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers[lower(h.substr(0, colon))] = value;
      }
      line = next;
    }
    at = end + 4;
    if (r.status >= 200) break;
  }
  std::string rest = raw.substr(at);
  if (r.headers.count("transfer-encoding")) {
    // Each turn reads a hexadecimal size, copies that many bytes and steps over both CRLFs. With
    // "3\r\nabc\r\n0\r\n\r\n", eol is 1, the data starts at 3, and p moves to 1+2+3+2 = 8, where
    // the closing "0" stands.
    std::size_t p = 0;
    for (;;) {
      auto eol = rest.find("\r\n", p);
      if (eol == std::string::npos) break;
      std::size_t n = std::stoul(rest.substr(p, eol - p), nullptr, 16);
      if (n == 0) break;
      r.body += rest.substr(eol + 2, n);
      p = eol + 2 + n + 2;
    }
  } else {
    // Content-Length is not consulted: all remaining bytes count as the body. When several answers
    // share a connection, the caller has to cut them apart first.
    r.body = rest;
  }
  return r;
}

// One server and one pair of files serve the whole suite. Tests send raw bytes through ask() or
// get(), two threads take the queued requests and pass them to handle(), and parse() turns the
// bytes that come back into a Reply.
class Server : public ::testing::Test {
 protected:
  // Static, because GoogleTest builds a new fixture object for each test while the server has to
  // outlive them all.
  static inline loopback::HttpServerPtr server;
  static inline std::filesystem::path folder;
  static inline std::filesystem::path thousand, big;
  static inline std::string thousand_bytes;

  static void SetUpTestSuite() {
    // The random suffix keeps test runs that overlap out of each other's folder.
    folder = std::filesystem::temp_directory_path() /
             ("tlv_http_test_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    thousand = folder / "mil.bin";
    // The letters repeat every 26 bytes, so a slice taken a few bytes off shows: offset 500 holds
    // 'g' (500 % 26 = 6) and offset 900 holds 'q' (900 % 26 = 16).
    for (int i = 0; i < 1000; ++i) thousand_bytes.push_back(static_cast<char>('a' + i % 26));
    std::ofstream(thousand, std::ios::binary) << thousand_bytes;
    big = folder / "grande.bin";
    {
      // The inner scope closes the stream, which writes out its buffer before a request can ask
      // for the file. Twenty blocks of 1048576 bytes make the 20971520 that the range test expects
      // as the total.
      std::ofstream f(big, std::ios::binary);
      std::string block(1 << 20, 'x');
      for (int i = 0; i < 20; ++i) f << block;
    }
    // The routes below that read a body are the only ones whose body the
    // server reads before queueing, as the program's own limit does.
    auto started = loopback::http_server_start(0, [](const loopback::HttpRequestHead& head) {
      // rfind with position 0 is a prefix test, so "/eco" with a query matches too, while
      // "/entero" must match exactly. The conditional applies to the whole "or" expression.
      return head.target.rfind("/eco", 0) == 0 || head.target == "/entero" ? kBodyLimit : 0;
    });
    ASSERT_TRUE(started) << started.error();
    server = *started;
    for (int i = 0; i < 2; ++i)
      std::thread([] {
        // Each thread runs until http_server_next gives nothing. `next` ends with each turn, so an
        // exchange that handle() left unanswered is let go there; the "/nada" route depends on
        // this.
        for (;;) {
          auto next = loopback::http_server_next(*server);
          if (!next) return;
          handle(**next);
        }
      }).detach();
  }

  static void TearDownTestSuite() {
    // The stop comes before the folder goes, since the routes serve files from it. The error_code
    // form keeps a failed removal from throwing.
    loopback::http_server_stop(*server);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  // A small set of routes over the real reply helpers.
  static void handle(loopback::HttpExchange& ex) {
    // Routes match on the path without its query; a target without '?' is kept whole, as substr
    // accepts npos. A path that matches no branch gets no answer, just like "/nada".
    const auto& head = loopback::exchange_head(ex);
    std::string path = head.target.substr(0, head.target.find('?'));
    if (path == "/size") {
      // The caller picks the body size, which lets the tests sit on either side of the framing
      // threshold. Without "n" the body is empty.
      auto n = std::stoul(query_param(head.target, "n").value_or("0"));
      respond_body(ex, std::string(n, 'z'), "text/plain", 200);
    } else if (path == "/mil") {
      respond_file(ex, thousand, "application/octet-stream");
    } else if (path == "/grande") {
      respond_file(ex, big, "video/mp4");
    } else if (path == "/falta") {
      respond_file(ex, folder / "no-existe.bin", "video/mp4");
    } else if (path == "/carpeta") {
      respond_file(ex, folder, "video/mp4");
    } else if (path == "/eco") {
      std::string body = loopback::exchange_read_body(ex, kBodyLimit);
      respond_body(ex, std::to_string(body.size()), "text/plain", 200);
    } else if (path == "/entero") {
      // Asked before the body is read, so the answer has to describe how the body arrived, not how
      // much of it the route has taken.
      const bool whole = loopback::exchange_body_whole(ex);
      std::string body = loopback::exchange_read_body(ex, kBodyLimit);
      respond_body(ex, std::to_string(body.size()) + (whole ? " entero" : " cortado"), "text/plain",
                   200);
    } else if (path == "/nada") {
      // dropped without an answer
    } else if (path == "/sin-contenido") {
      // 40000 bytes would be sent chunked with status 200, so this shows what the 204 status
      // changes.
      respond_body(ex, std::string(40000, 'n'), "text/plain", 204);
    }
  }

  static Reply ask(const std::string& bytes, std::size_t limit = 64u << 20) {
    auto raw =
        loopback::local_raw_exchange(loopback::http_server_port(*server), bytes, limit, 10000);
    // ASSERT_TRUE cannot be used in a function that returns a value. After a failed exchange the
    // empty text parses to status 0, and the caller's own checks fail as well.
    EXPECT_TRUE(raw);
    return parse(raw.value_or(""));
  }

  static Reply get(const std::string& target, const std::string& extra = "",
                   const std::string& version = "1.1") {
    // "Connection: close" lets the exchange end with the answer instead of waiting for more. Each
    // line in `extra` must bring its own CRLF, because only the blank line is added after it.
    return ask("GET " + target + " HTTP/" + version +
               "\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
  }
};

TEST_F(Server, VersionsAndGarbage) {
  Reply r = ask("GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(r.status, 505);
  EXPECT_EQ(r.headers["content-type"], "text/plain; charset=UTF-8");
  EXPECT_EQ(r.body, "This server only supports HTTP versions 1.0 and 1.1");
  r = ask("THIS IS NOT HTTP\r\n\r\n");
  EXPECT_EQ(r.status, 400);
  r = ask("GET / HTTP/1.1\r\nBad Header Line\r\n\r\n");
  EXPECT_EQ(r.status, 400);
}

// The framing changes at 32768 bytes: one byte less is sent with its length, and from that size on
// the answer is chunked.
TEST_F(Server, DateServerAndLengthThreshold) {
  Reply r = get("/size?n=32767");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-length"], "32767");
  EXPECT_EQ(r.headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(r.body.size(), 32767u);
  EXPECT_EQ(r.headers["cache-control"], "no-store");
  EXPECT_TRUE(r.headers.count("server"));
  // This refers into r.headers, so it may only be used before `r` is assigned again below.
  const std::string& date = r.headers["date"];
  // Fatal, since substr(25) throws on a shorter text. The fixed form has 25 characters up to the
  // seconds, then " GMT", 29 in all.
  ASSERT_EQ(date.size(), 29u) << date;
  EXPECT_EQ(date.substr(25), " GMT");
  EXPECT_EQ(date[3], ',');

  r = get("/size?n=32768");
  EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
  EXPECT_EQ(r.headers.count("content-length"), 0u);
  EXPECT_EQ(r.body.size(), 32768u);
}

// A usable TE choice outranks the size: 100 bytes go chunked on request, and 40000 go with a
// length when identity is preferred or chunked has q=0. With both named the higher weight wins,
// 0.9 over 0.2. "trailers" names neither, so the size decides. HTTP/1.0 and status 204 get a
// length regardless.
TEST_F(Server, TeHeaderAndOldClientsChooseFraming) {
  Reply r = get("/size?n=100", "TE: chunked\r\n");
  EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
  EXPECT_EQ(r.body.size(), 100u);
  r = get("/size?n=40000", "TE: identity\r\n");
  EXPECT_EQ(r.headers["content-length"], "40000");
  r = get("/size?n=40000", "TE: chunked;q=0, identity;q=0.5\r\n");
  EXPECT_EQ(r.headers["content-length"], "40000");
  r = get("/size?n=100", "TE: identity;q=0.2, chunked;q=0.9\r\n");
  EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
  r = get("/size?n=40000", "TE: trailers\r\n");
  EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
  r = get("/size?n=40000", "", "1.0");
  EXPECT_EQ(r.headers["content-length"], "40000");
  EXPECT_EQ(r.headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(r.body.size(), 40000u);
  r = get("/sin-contenido", "TE: chunked\r\n");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.headers["content-length"], "40000");
}

TEST_F(Server, ContinueIsSentOnTheFirstBodyRead) {
  Reply r =
      ask("POST /eco HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nExpect: 100-continue\r\n"
          "Content-Length: 5\r\n\r\nhello");
  // The check uses the raw bytes, because parse() passes over interim answers and reports the
  // final 200.
  EXPECT_EQ(r.raw.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << r.raw;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "5");
  // Without a body read, no interim answer.
  r =
      ask("POST /size?n=3 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
          "Expect: 100-continue\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(r.raw.find("100 Continue"), std::string::npos);
  EXPECT_EQ(r.status, 200);
}

// Twice the limit is sent and the route still answers 200, having seen the first 1048576 bytes. In
// the chunked case 3 + 2 = 5 counts the data alone, not the size lines.
TEST_F(Server, BodiesAreCutAtTheLimit) {
  std::string body(2 * 1048576, 'b');
  Reply r = ask("POST /eco HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "1048576");
  r =
      ask("POST /eco HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
          "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(r.body, "5");
}

// The connection ends after an answer to a request whose body was not read
// to its end; the answer says so, or a client that keeps its connections
// sends the next request into a closing socket.
TEST_F(Server, AnswerSaysCloseWhenTheBodyWasNotReadWhole) {
  const std::string next = "GET /size?n=3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // A body over the limit: cut, answered, and the connection ends.
  const std::string cut(kBodyLimit + 1, 'b');
  Reply r = ask("POST /eco HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                std::to_string(cut.size()) + "\r\n\r\n" + cut);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::to_string(kBodyLimit));
  EXPECT_EQ(r.headers["connection"], "close");
  // A body that the route does not want is not read either.
  r = ask("POST /size?n=3 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["connection"], "close");
  // The search starts at 1 to pass the answer's own status line. A second one would mean that the
  // unread "hello" had been taken for another request.
  EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos) << r.raw;
  // A body read whole, exactly at the limit, keeps the connection: the
  // next request on it is answered.
  const std::string whole(kBodyLimit, 'b');
  // Three requests go out in one write, the last one asking to close. ask() would not do here:
  // parse() would put the later answers into the first one's body.
  auto raw = loopback::local_raw_exchange(
      loopback::http_server_port(*server),
      "POST /eco HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
          std::to_string(whole.size()) + "\r\n\r\n" + whole + next +
          "GET /size?n=4 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
      64u << 20, 10000);
  ASSERT_TRUE(raw);
  const std::size_t second = raw->find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << *raw;
  // Cut where the second answer starts, so that the first body is exactly what its route sent.
  r = parse(raw->substr(0, second));
  EXPECT_EQ(r.body, std::to_string(kBodyLimit));
  EXPECT_EQ(r.headers.count("connection"), 0u);
  EXPECT_NE(raw->find("\r\n\r\nzzz"), std::string::npos);
  EXPECT_NE(raw->find("\r\n\r\nzzzz"), std::string::npos);
}

// A body is whole only when it ended within the limit: one that went on
// past it is told apart from one that fits exactly, chunked or not.
TEST_F(Server, BodyTellsWhetherItCameWhole) {
  const auto post = [](const std::string& headers, const std::string& body) {
    return ask("POST /entero HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
               "\r\n" + body).body;
  };
  const auto length = [](std::size_t n) {
    return "Content-Length: " + std::to_string(n) + "\r\n";
  };
  const std::string at_limit(kBodyLimit, 'b');
  const std::string over(kBodyLimit + 1, 'b');
  // A length of zero and no body headers at all both count as a whole, empty body.
  EXPECT_EQ(post(length(0), ""), "0 entero");
  EXPECT_EQ(post("", ""), "0 entero");
  EXPECT_EQ(post(length(5), "hello"), "5 entero");
  EXPECT_EQ(post(length(at_limit.size()), at_limit), std::to_string(kBodyLimit) + " entero");
  EXPECT_EQ(post(length(over.size()), over), std::to_string(kBodyLimit) + " cortado");
  // Sends the body as a single chunk, its size in hexadecimal: "hello" gives "5", and the 1048577
  // bytes of `over` give "100001".
  const auto chunked = [](const std::string& body) {
    std::ostringstream hex;
    hex << std::hex << body.size();
    return hex.str() + "\r\n" + body + "\r\n0\r\n\r\n";
  };
  EXPECT_EQ(post("Transfer-Encoding: chunked\r\n", chunked("hello")), "5 entero");
  EXPECT_EQ(post("Transfer-Encoding: chunked\r\n", chunked(over)),
            std::to_string(kBodyLimit) + " cortado");
}

// Three ways to break the framing: a size that is not hexadecimal, data that runs on where the
// CRLF after 3 bytes belongs, and a negative size after a good chunk. The connection must close,
// as the start of a next request can no longer be found.
TEST_F(Server, MalformedChunkedBodyIs400) {
  for (const char* body : {"zz\r\nabc\r\n0\r\n\r\n", "3\r\nabcdef\r\n0\r\n\r\n",
                           "3\r\nabc\r\n-1\r\n\r\n"}) {
    Reply r = ask(std::string("POST /eco HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n") +
                  body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.headers["connection"], "close") << body;
  }
}

// Bodies that trickle in cannot lock the server: with 300 of them open (each
// one's head read, as its interim 100 shows) a new request is still
// answered, because beyond the cap the connection that brought nothing for
// the longest time goes, body or not.
TEST_F(Server, TricklingBodiesDoNotLockOutNewRequests) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  // Declared before the sockets, so it is destroyed after them; they need it until they close.
  asio::io_context ioc;
  const tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"),
                             loopback::http_server_port(*server));
  // Promises 100000 bytes, of which a single one is sent later, so none of these bodies can
  // finish.
  const std::string head =
      "POST /eco HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
      "Content-Length: 100000\r\n\r\n";
  std::vector<std::unique_ptr<tcp::socket>> slow;
  std::size_t continued = 0;
  for (int i = 0; i < 300; ++i) {
    auto s = std::make_unique<tcp::socket>(ioc);
    boost::system::error_code ec;
    s->assign(tcp::v4(),
              static_cast<tcp::socket::native_handle_type>(loopback::socket_open_uninheritable()),
              ec);
    ASSERT_FALSE(ec) << ec.message();
    s->connect(target, ec);
    ASSERT_FALSE(ec) << ec.message();
    asio::write(*s, asio::buffer(head), ec);
    asio::streambuf in;
    asio::read_until(*s, in, "\r\n\r\n", ec);
    if (!ec) {
      ++continued;
      asio::write(*s, asio::buffer("{", 1), ec);
    }
    // Keeping the socket here keeps its connection open; destroying it would close it and free the
    // place the test wants occupied.
    slow.push_back(std::move(s));
  }
  EXPECT_EQ(continued, 300u);
  auto r = get("/size?n=3");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "zzz");
  // The first trickler was closed to make room, without an answer.
  boost::system::error_code ec;
  char byte = 0;
  // The interim answer was already read into `in`, so zero bytes with an error means the server
  // closed the connection and sent nothing more. On a connection still open this read would block.
  EXPECT_EQ(slow.front()->read_some(asio::buffer(&byte, 1), ec), 0u);
  EXPECT_TRUE(ec);
}

// Both requests are sent before any answer is read, so the server must keep the second while it
// serves the first.
TEST_F(Server, KeepAliveServesRequestsInTurn) {
  Reply r =
      ask("GET /size?n=3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
          "GET /size?n=4 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(r.raw.find("\r\n\r\nzzz"), std::string::npos);
  EXPECT_NE(r.raw.find("\r\n\r\nzzzz"), std::string::npos);
}

TEST_F(Server, DroppedRequestGetsAnEmpty500) {
  Reply r = get("/nada");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.headers["content-length"], "0");
  EXPECT_EQ(r.body, "");
}

// A range that can be met is clipped to the file: "-2000" gives all 1000 bytes and "500-5000"
// gives 500 to 999, both as 206. A start past the end, a reversed range, several ranges or a
// capitalised unit makes the header count for nothing: the whole file comes with 200, not an
// error.
TEST_F(Server, FileRangesOnAThousandBytes) {
  const struct {
    const char* range;
    int status;
    const char* content_range;
    std::size_t first, count;
  } cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-2000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=500-5000", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=1000-", 200, nullptr, 0, 1000},
      {"bytes=5-4", 200, nullptr, 0, 1000},
      {"bytes=0-1,5-6", 200, nullptr, 0, 1000},
      {"Bytes=0-1", 200, nullptr, 0, 1000},
  };
  for (const auto& c : cases) {
    // The odd capitals show that the header's name is matched without regard to case, unlike the
    // unit in its value.
    Reply r = get("/mil", std::string("rAnGe: ") + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.headers["accept-ranges"], "bytes");
    EXPECT_EQ(r.headers["cache-control"], "no-store");
    EXPECT_EQ(r.headers["content-type"], "application/octet-stream");
    if (c.content_range) {
      EXPECT_EQ(r.headers["content-range"], c.content_range) << c.range;
    } else {
      EXPECT_EQ(r.headers.count("content-range"), 0u) << c.range;
    }
    EXPECT_EQ(r.body, thousand_bytes.substr(c.first, c.count)) << c.range;
  }
  Reply whole = get("/mil");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-length"], "1000");
}

// An open range gets at most 8 MiB: 8 × 1048576 = 8388608 bytes, so the last offset is 8388607.
// Content-Range still gives the full size, from which a client knows to ask on from 8388608.
TEST_F(Server, OpenRangeOnALargeFileIsCapped) {
  Reply r = get("/grande", "Range: bytes=0-\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.headers["content-range"], "bytes 0-8388607/20971520");
  EXPECT_EQ(r.headers["transfer-encoding"], "chunked");
  EXPECT_EQ(r.body.size(), 8388608u);
}

TEST_F(Server, MissingFileOrFolderIs404) {
  for (const char* target : {"/falta", "/carpeta"}) {
    Reply r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.headers["content-type"], "text/plain");
    EXPECT_EQ(r.body, "no encontrado");
  }
}

// Runs the framing on plain bytes, without a socket. A body cut by the limit ("hel" of "hello" at
// 3) and one whose bytes ran out look alike: kept, but not complete. An unfinished head is neither
// a request nor a refusal. After HTTP/1.0 or "Connection: close" the following request is not
// framed.
TEST(HttpFrame, RequestsFromBytes) {
  const std::string head = "POST /a HTTP/1.1\r\nHost: x\r\n";
  const struct {
    std::string bytes;
    std::uint64_t limit;
    int refused;
    std::vector<std::string> bodies;  // one per framed request
    std::vector<bool> complete;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\n\r\n", 10, 0, {"", ""}, {true, true}},
      {head + "Content-Length: 5\r\n\r\nhelloGET / HTTP/1.1\r\n\r\n", 10, 0, {"hello", ""},
       {true, true}},
      {head + "Content-Length: 5\r\n\r\nhello", 3, 0, {"hel"}, {false}},
      {head + "Content-Length: 5\r\n\r\nhel", 10, 0, {"hel"}, {false}},
      {head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 10, 0,
       {"abcde"}, {true}},
      {head + "Transfer-Encoding: chunked\r\n\r\nq\r\nabc\r\n0\r\n\r\n", 10, 400, {}, {}},
      {head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n", 10, 400, {}, {}},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 10, 400, {},
       {}},
      {"GET / HTTP/3.0\r\n\r\n", 10, 505, {}, {}},
      {"GET / HTTP/1.0\r\n\r\nGET /b HTTP/1.1\r\n\r\n", 10, 0, {""}, {true}},
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /b HTTP/1.1\r\n\r\n", 10, 0,
       {""}, {true}},
      {"GET / HTT", 10, 0, {}, {}},
      {"\x01\x02 garbage\r\n\r\n", 10, 400, {}, {}},
  };
  for (const auto& c : cases) {
    auto framed = loopback::http_frame_bytes(c.bytes, c.limit);
    EXPECT_EQ(framed.refused, c.refused) << c.bytes;
    // Fatal, because the loop below indexes both lists by the expected count.
    ASSERT_EQ(framed.requests.size(), c.bodies.size()) << c.bytes;
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
      EXPECT_EQ(framed.requests[i].body, c.bodies[i]) << c.bytes;
      EXPECT_EQ(framed.requests[i].body_complete, c.complete[i]) << c.bytes;
    }
  }
}

// Second 0 is the epoch, a Thursday. 1736035200 is exactly 20093 days later, and 20093 % 7 = 3
// leads to Sunday; its day must be padded to "05" to keep the fixed width.
TEST(HttpDate, ImfFixdate) {
  EXPECT_EQ(loopback::http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(loopback::http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(loopback::http_date(1736035200), "Sun, 05 Jan 2025 00:00:00 GMT");
}

}  // namespace
