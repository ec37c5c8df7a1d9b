// The download client against a plain-HTTP peer of our own on 127.0.0.1:
// under wine this drives the real WinHTTP backend, on Linux the curl one.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <functional>
#include <string>
#include <thread>

#include "web/web.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Answers each connection with the reply that `respond` builds from the
// request head; one connection at a time, until destroyed.
class LoopbackPeer {
 public:
  // Port 0 lets the system pick a free port. The acceptor already listens when the constructor
  // ends, so a client may connect before the thread reaches its accept. The thread starts in the
  // body, not in the initializer list, because the flag, the mutex and the stored head are
  // declared after it and must exist first.
  explicit LoopbackPeer(std::function<std::string(const std::string&)> respond)
      : respond_(std::move(respond)),
        acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  // The flag has to be set before the connection is made: otherwise `serve` would take the poke
  // for a request and wait for a head that never comes. The join keeps the members alive until the
  // thread is done with them.
  ~LoopbackPeer() {
    boost::system::error_code ec;
    stopping_ = true;
    // Wake the accept with a connection of our own, then close.
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  void serve() {
    while (!stopping_) {
      boost::system::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      // A failed accept ends the peer for good, while a failed read further down only gives up
      // that one connection.
      if (ec || stopping_) return;
      std::string head;
      asio::read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", ec);
      if (ec) continue;
      {
        // The head is stored before the reply goes out, so once a client has its answer
        // `last_request` already shows that request. `respond_` then runs on this thread, outside
        // the lock.
        std::lock_guard lock(mutex_);
        last_ = head;
      }
      const std::string reply = respond_(head);
      asio::write(s, asio::buffer(reply), ec);
      s.shutdown(tcp::socket::shutdown_both, ec);
    }
  }

  std::function<std::string(const std::string&)> respond_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string last_;
};

std::string reply(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

constexpr std::uint32_t kTimeout = 60'000;

TEST(WebLoopback, BodyStatusAndHeaders) {
  LoopbackPeer peer([](const std::string& head) {
    // The blank after the path ends the request target, so a longer path that merely begins with
    // /falta does not match.
    if (head.starts_with("GET /falta ")) return reply(404, "Not Found", "no");
    return reply(200, "OK", "manifiesto {\"version\":\"0.5.28\"}");
  });
  const tlv::web::HeaderPair headers[] = {{"User-Agent", "Tolvana/0.5.27"}, {"X-Prueba", "sí"}};
  auto r = tlv::web::http_get(peer.url("/m.json?x=1"), headers, kTimeout);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "manifiesto {\"version\":\"0.5.28\"}");
  const std::string head = peer.last_request();
  EXPECT_TRUE(head.starts_with("GET /m.json?x=1 HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("User-Agent: Tolvana/0.5.27\r\n"), std::string::npos) << head;
  // Only the name is checked: the value holds a non-ASCII letter, and its bytes on the wire are
  // not fixed here.
  EXPECT_NE(head.find("X-Prueba: "), std::string::npos) << head;

  // An HTTP error status is still a successful call; the result carries the 404.
  auto missing = tlv::web::http_get(peer.url("/falta"), {}, kTimeout);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);
}

TEST(WebLoopback, LargeBodyInPieces) {
  std::string big(300'000, '\0');
  // A running alphabet rather than one repeated letter, so that pieces joined in the wrong order
  // can show in the comparison, not just a wrong length.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  // The reply reads `big` by reference from the peer's thread. `big` is declared first, so it
  // outlives the peer, whose destructor joins that thread.
  LoopbackPeer peer([&](const std::string&) { return reply(200, "OK", big); });
  std::string got;
  std::size_t pieces = 0;
  auto r = tlv::web::http_get(peer.url("/paquete.zip"), {}, kTimeout, [&](std::string_view p) {
    EXPECT_LE(p.size(), tlv::web::kGetReadChunk);
    got.append(p);
    ++pieces;
    return true;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  // With a sink given, the bytes go there and the result's own body stays empty.
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(got, big);
  EXPECT_GE(pieces, 5u);
}

// The reply promises 1000 bytes, sends 9 and closes, so the length is the client's only sign that
// something is lacking.
TEST(WebLoopback, CutBodyAndClosedPortFail) {
  LoopbackPeer peer([](const std::string&) {
    return std::string(
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nsolo esto");
  });
  auto cut = tlv::web::http_get(peer.url("/x"), {}, kTimeout);
  EXPECT_FALSE(cut && cut->body.size() == 1000);
  EXPECT_FALSE(cut) << "a cut body must not pass as whole";

  // A port that nobody listens on: take one and free it again.
  std::string closed_url;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_url = "http://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/";
  }
  auto refused = tlv::web::http_get(closed_url, {}, kTimeout);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

}  // namespace
