#pragma once
// A small scripted HTTP/1.1 server on 127.0.0.1 for tests: plain or TLS
// (certificates of the test CA, see test_ca.h), replies scripted per method
// and path, and a record of every request it received. Outside services are
// faked with it; it never listens anywhere but the loopback address.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace tlv::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it.
struct Received {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  Headers headers;     // in the order received
  std::string body{};
  bool complete = true;  // false when the peer went away before the whole body came
  // The first header of that name (ASCII case ignored), or absent.
  std::optional<std::string> header(std::string_view name) const;
};

// How the server answers one request.
struct Reply {
  int status = 200;
  Headers headers{};  // Content-Length / Transfer-Encoding are added
  std::string body{};
  bool chunked = false;  // send the body with chunked transfer coding
  std::size_t chunk_size = 16'384;
  std::chrono::milliseconds delay{0};         // wait before the status line
  bool hold = false;                          // wait for release() (or the server's end) first
  bool drop = false;                          // close the connection without answering
  std::size_t cut_after = std::string::npos;  // close after this many body bytes
  // Announce this Content-Length instead of the body's size.
  std::optional<std::uint64_t> content_length{};
  // After this many body bytes, wait for release() (or the server's end),
  // then close: a body that stalls.
  std::size_t stall_after = std::string::npos;
  std::size_t hold_after = std::string::npos;  // wait for release() after this many body bytes
};

using Handler = std::function<Reply(const Received&)>;

enum class Tls { None, Valid, Expired, SelfSigned, WrongName };

struct ServerOptions {
  Tls tls = Tls::None;
  // DNS names on the certificate (the names the client uses, e.g. a real
  // service host mapped to this server through TLV_TEST_HOSTS).
  std::vector<std::string> names = {"localhost"};
};

class FakeServer {
 public:
  explicit FakeServer(ServerOptions options = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t port() const;
  // "name=127.0.0.1:port", an entry of TLV_TEST_HOSTS.
  std::string hosts_entry(std::string_view name) const;
  // "https://name:port" or "http://name:port" (default name 127.0.0.1).
  std::string base_url(std::string_view name = "127.0.0.1") const;

  // Replies for a method ("*" for any) and a path (no query). The latest
  // registration for a path wins; unknown paths get 404.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, Handler handler);

  // Everything received so far, oldest first.
  std::vector<Received> received() const;
  // Blocks until at least `count` requests were received (or `timeout`).
  bool wait_received(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Lets every held reply go.
  void release();
  // Called with each request as it is recorded (on the connection's thread).
  void observe(std::function<void(const Received&)> observer);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Points the outgoing clients of this test process at fake servers: sets
// TLV_TEST_HOSTS so that each name goes to its server and, with `trust_ca`,
// TLV_TEST_CA to the test CA (POSIX builds); unsets both at scope end.
struct TestHooks {
  explicit TestHooks(std::vector<std::pair<std::string, const FakeServer*>> mappings,
                     bool trust_ca = true);
  ~TestHooks();
  TestHooks(const TestHooks&) = delete;
  TestHooks& operator=(const TestHooks&) = delete;
};

// Sets an environment variable of this test process (the test hooks).
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace tlv::fakes
