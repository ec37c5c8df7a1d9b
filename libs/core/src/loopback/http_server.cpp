// The loopback HTTP server: one Asio event loop accepts connections and
// reads requests (headers and the bodies the program wants) without a thread
// per connection; only complete requests go into the queue that the
// program's workers read. The workers write their answers through the loop.
// This is the only translation unit of the server that sees Boost.
#include "loopback/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "common/ascii.h"
#include "common/identity.h"
#include "common/utf8.h"
#include "loopback/http_framer.h"
#include "loopback/peer_user.h"
#include "loopback/socket_flags.h"
#include "os/background.h"
#include "os/log_hook.h"

namespace tlv::loopback {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kChunkThreshold = 32768;
constexpr std::size_t kMaxConnections = 256;
constexpr auto kHeaderTimeout = 15s;  // a request's whole header, idle time included
constexpr auto kBodyStall = 30s;      // a body read that brings nothing new
// A whole body may take the stall time plus its length at this rate: on the
// loopback a real upload moves megabytes a second, while a client that
// trickles a byte now and then would otherwise hold its connection for ever.
constexpr std::uint64_t kMinBodyRate = 64 * 1024;  // bytes per second
constexpr auto kWriteStall = 60s;     // an answer the client does not take
constexpr auto kDrainTimeout = 2s;    // reading leftovers before a close
constexpr std::size_t kDrainLimit = 64u << 20;

// Optional white space around a header value's parts.
constexpr std::string_view kOws = " \t";

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return &v;
  return nullptr;
}

enum class Framing { Length, Chunked };

// The request's "TE" may name a coding we know; highest q first, q=0 never.
std::optional<Framing> te_choice(const HttpHeaders& request) {
  const std::string* te = find_header(request, "TE");
  if (!te) return std::nullopt;
  struct Item {
    std::string_view coding;
    double q;
  };
  std::vector<Item> items;
  std::string_view rest = *te;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    auto semi = piece.find(';');
    Item item{trim(piece.substr(0, semi), kOws), 1.0};
    if (semi != std::string_view::npos) {
      std::string_view params = piece.substr(semi + 1);
      while (!params.empty()) {
        auto next = params.find(';');
        std::string_view param = trim(params.substr(0, next), kOws);
        params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
          std::string value(trim(param.substr(2), kOws));
          char* end = nullptr;
          double q = std::strtod(value.c_str(), &end);
          item.q = (end && *end == '\0' && !value.empty()) ? q : 0.0;
        }
      }
    }
    if (!item.coding.empty()) items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.q > b.q; });
  for (const auto& item : items) {
    if (!(item.q > 0.0)) continue;
    if (ascii_iequals(item.coding, "chunked")) return Framing::Chunked;
    if (ascii_iequals(item.coding, "identity")) return Framing::Length;
  }
  return std::nullopt;
}

std::string reason_phrase(int status) {
  auto text = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  std::string out(text.data(), text.size());
  return out.empty() ? std::string("Unknown") : out;
}

// A client socket with a loop of its own, so that every operation of the
// probe can run with a time limit.
struct ClientSocket {
  asio::io_context ioc{1};
  tcp::socket socket{ioc};

  // Runs one asynchronous operation to its end or until `limit` passes.
  template <class Start>
  error_code run(Start start, std::chrono::steady_clock::duration limit,
                 std::size_t* transferred = nullptr) {
    error_code result = asio::error::would_block;
    std::size_t n = 0;
    bool done = false;
    ioc.restart();
    start([&](error_code ec, std::size_t bytes) {
      result = ec;
      n = bytes;
      done = true;
    });
    ioc.run_for(limit);
    if (!done) {
      error_code ignored;
      socket.cancel(ignored);
      ioc.restart();
      ioc.run();
      result = asio::error::timed_out;
    }
    if (transferred) *transferred = n;
    return result;
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      std::size_t n = 0;
      error_code ec = run(
          [&](auto handler) {
            socket.async_write_some(asio::buffer(data.data(), data.size()), handler);
          },
          kWriteStall, &n);
      if (ec || n == 0) return false;
      data.remove_prefix(n);
    }
    return true;
  }
};

}  // namespace


namespace {

std::string plain_answer(int status, std::string_view type, std::string_view body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  if (!type.empty()) text += "Content-Type: " + std::string(type) + "\r\n";
  auto now = std::chrono::system_clock::now();
  text +=
      "Date: " +
      http_date(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()) +
      "\r\n";
  text += "Server: " + std::string(kAppName) + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  text += body;
  return text;
}

std::string refusal(HttpFramer::Step step) {
  if (step == HttpFramer::Step::OtherVersion)
    return plain_answer(505, "text/plain; charset=UTF-8",
                        "This server only supports HTTP versions 1.0 and 1.1");
  return plain_answer(400, "", "");
}

}  // namespace

struct HttpConnection;

struct HttpServer {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::uint16_t port = 0;
  BodyLimit body_limit;
  std::list<std::shared_ptr<HttpConnection>> connections;  // the loop's own
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<HttpExchangePtr> queue;
  bool stopped = false;
};

// One connection, owned by the event loop. Between reading a request and
// the end of its answer, the socket belongs to the worker's writes, which
// run on the loop as well.
struct HttpConnection : std::enable_shared_from_this<HttpConnection> {
  enum class State { Head, Body, Busy, Closing };

  std::shared_ptr<HttpServer> server;
  beast::tcp_stream stream;
  HttpFramer framer;
  State state = State::Head;
  std::chrono::steady_clock::time_point idle_since;  // since the last head wait or body bytes
  std::chrono::steady_clock::time_point body_deadline;
  std::list<std::shared_ptr<HttpConnection>>::iterator place;
  bool closed = false;
  std::atomic<bool> broken{false};
  HttpExchangePtr pending;  // the request being read
  std::uint64_t body_limit = 0;
  std::size_t drained = 0;

  HttpConnection(std::shared_ptr<HttpServer> s, tcp::socket socket)
      : server(std::move(s)), stream(std::move(socket)) {}

  void close_now();

  // The next body read ends at the stall time or at the body's deadline.
  void arm_body_timer() {
    auto now = std::chrono::steady_clock::now();
    stream.expires_at(std::min(now + kBodyStall, body_deadline));
  }

  void read_head();
  void on_head_bytes(const error_code& ec);
  void head_done();
  void read_body();
  void on_body_bytes(const error_code& ec);
  void hand_over();
  void finish(bool reuse);
  void refuse(std::string answer);
  void close_gracefully();
  void drain();

  template <class Then>
  void read_some(Then then) {
    auto room = framer.buffer.prepare(kReadSize);
    stream.async_read_some(room, [self = shared_from_this(), then](error_code ec, std::size_t n) {
      self->framer.buffer.commit(n);
      (self.get()->*then)(ec);
    });
  }
};

struct HttpExchange {
  HttpRequestHead head;
  std::shared_ptr<HttpConnection> conn;
  std::string body;
  bool body_whole = false;  // the body ended within the limit and its read did not break off
  bool answered = false;
  // Whether the connection carries the next request after this answer; the
  // answer says "Connection: close" when it does not.
  bool keep_alive = false;
  bool refused = false;  // answered by the server itself, which also ends the connection

  ~HttpExchange() {
    if (refused) return;
    auto executor = conn->server->ioc.get_executor();
    if (!answered && !executor.running_in_this_thread()) exchange_respond(*this, 500, {}, {});
    bool reuse = keep_alive && !conn->broken;
    asio::post(executor, [conn = std::move(conn), reuse] { conn->finish(reuse); });
  }
};

void HttpConnection::close_now() {
  if (closed) return;
  closed = true;
  stream.close();
  server->connections.erase(place);
  // A request still being read never reaches the program; letting it go
  // also ends its hold on this connection.
  if (pending) {
    pending->refused = true;
    pending.reset();
  }
}

const HttpRequestHead& exchange_head(const HttpExchange& exchange) { return exchange.head; }
bool exchange_answered(const HttpExchange& exchange) { return exchange.answered; }

bool exchange_body_whole(const HttpExchange& exchange) { return exchange.body_whole; }

std::string exchange_read_body(HttpExchange& ex, std::uint64_t limit) {
  if (limit < ex.body.size()) return ex.body.substr(0, static_cast<std::size_t>(limit));
  return std::move(ex.body);
}

void HttpConnection::read_head() {
  state = State::Head;
  idle_since = std::chrono::steady_clock::now();
  framer.start();
  stream.expires_after(kHeaderTimeout);
  on_head_bytes({});
}

// Parses what has come; reads more while the head is incomplete. A client
// that goes away or stays silent is closed without an answer.
void HttpConnection::on_head_bytes(const error_code& ec) {
  if (closed) return;
  HttpFramer::Step step = framer.head();
  if (step == HttpFramer::Step::NeedMore) {
    if (ec) return close_now();
    return read_some(&HttpConnection::on_head_bytes);
  }
  if (step != HttpFramer::Step::Done) return refuse(refusal(step));
  head_done();
}

void HttpConnection::head_done() {
  auto ex = std::make_shared<HttpExchange>();
  ex->conn = shared_from_this();
  ex->head = framer.request_head();
  ex->head.local_port = server->port;
  pending = std::move(ex);
  body_limit = framer.parser->is_done() || !server->body_limit
                   ? 0
                   : server->body_limit(pending->head);
  if (body_limit == 0) return hand_over();
  bool expects_continue = false;
  if (pending->head.version == 11)
    if (const std::string* expect = find_header(pending->head.headers, "Expect"))
      expects_continue = ascii_iequals(trim(*expect, kOws), "100-continue");
  state = State::Body;
  if (!expects_continue) return read_body();
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  stream.expires_after(kWriteStall);
  asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()),
                    [self = shared_from_this()](error_code ec, std::size_t) {
                      if (ec) self->broken = true;
                      self->read_body();
                    });
}

void HttpConnection::read_body() {
  if (closed) return;
  std::uint64_t expected = body_limit;
  if (auto length = framer.parser->content_length()) expected = std::min(expected, *length);
  idle_since = std::chrono::steady_clock::now();
  body_deadline = idle_since + kBodyStall + std::chrono::seconds(expected / kMinBodyRate);
  arm_body_timer();
  on_body_bytes({});
}

// Bodies are read while they make progress; a body that stalls or breaks off
// goes to the program with what came (the connection then ends), one that
// cannot be parsed gets 400.
void HttpConnection::on_body_bytes(const error_code& ec) {
  if (closed) return;
  HttpFramer::Step step = framer.body(pending->body, body_limit);
  if (step == HttpFramer::Step::Bad) {
    pending->refused = true;
    pending.reset();
    return refuse(refusal(step));
  }
  if (step == HttpFramer::Step::NeedMore && !ec && !broken) {
    idle_since = std::chrono::steady_clock::now();
    arm_body_timer();
    return read_some(&HttpConnection::on_body_bytes);
  }
  if (step == HttpFramer::Step::NeedMore) broken = true;
  hand_over();
}

void HttpConnection::hand_over() {
  state = State::Busy;
  // A body left unread (over the limit, or not wanted) ends the connection
  // as the client's own "Connection: close" does.
  pending->keep_alive = framer.connection_kept() && !broken;
  pending->body_whole = framer.parser->is_done();
  auto ex = std::move(pending);
  {
    std::lock_guard lock(server->mutex);
    if (!server->stopped) {
      server->queue.push_back(std::move(ex));
      server->ready.notify_one();
      return;
    }
  }
  ex->answered = true;
  ex->keep_alive = false;
}

void HttpConnection::finish(bool reuse) {
  if (closed) return;
  if (reuse) return read_head();
  close_gracefully();
}

void HttpConnection::refuse(std::string answer) {
  state = State::Closing;
  auto text = std::make_shared<std::string>(std::move(answer));
  stream.expires_after(kWriteStall);
  asio::async_write(stream, asio::buffer(*text),
                    [self = shared_from_this(), text](error_code ec, std::size_t) {
                      if (ec) self->broken = true;
                      self->close_gracefully();
                    });
}

// Half-closes, reads what the client still sends for a short while (so that
// the answer is not lost to a reset), then closes.
void HttpConnection::close_gracefully() {
  if (closed) return;
  state = State::Closing;
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (broken) return close_now();
  drained = 0;
  framer.buffer.clear();
  stream.expires_after(kDrainTimeout);
  drain();
}

void HttpConnection::drain() {
  auto room = framer.buffer.prepare(kReadSize);
  stream.async_read_some(room, [self = shared_from_this()](error_code ec, std::size_t n) {
    self->drained += n;
    if (ec || n == 0 || self->drained >= kDrainLimit || self->closed) return self->close_now();
    self->drain();
  });
}

namespace {

// Makes room for one more connection: of those that wait for a request's
// head or body, the one that brought nothing for the longest time goes (a
// body that keeps flowing is always recent). Answers false when every
// connection is busy.
bool make_room(HttpServer& server) {
  if (server.connections.size() < kMaxConnections) return true;
  std::shared_ptr<HttpConnection> oldest;
  for (const auto& c : server.connections) {
    bool waiting = c->state == HttpConnection::State::Head || c->state == HttpConnection::State::Body;
    if (waiting && (!oldest || c->idle_since < oldest->idle_since)) oldest = c;
  }
  if (!oldest) return false;
  oldest->close_now();
  return true;
}

void accept_next(const std::shared_ptr<HttpServer>& server) {
  server->acceptor.async_accept([server](error_code ec, tcp::socket socket) {
    {
      std::lock_guard lock(server->mutex);
      if (server->stopped) return;
    }
    if (ec) {
      // A failed accept (no descriptors left, a reset before accept) is
      // passing: keep the service up and try again shortly.
      server->retry.expires_after(50ms);
      server->retry.async_wait([server](error_code) { accept_next(server); });
      return;
    }
    auto native = static_cast<std::intptr_t>(socket.native_handle());
    socket_make_uninheritable(native);
    // Another user's program is shown nothing, not even an error.
    if (socket_peer_is_own_user(native) && make_room(*server)) {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      socket.non_blocking(true, ignored);
      auto conn = std::make_shared<HttpConnection>(server, std::move(socket));
      server->connections.push_front(conn);
      conn->place = server->connections.begin();
      conn->read_head();
    }
    accept_next(server);
  });
}

// Runs one piece of work on the loop and waits for its end. `start` gets the
// completion to call; the loop closes the socket when the time runs out.
bool run_on_loop(HttpConnection& conn, const std::function<void(std::function<void(error_code)>)>& start) {
  if (conn.broken) return false;
  auto done = std::make_shared<std::promise<error_code>>();
  auto result = done->get_future();
  asio::post(conn.stream.get_executor(), [&conn, &start, done] {
    if (conn.closed) return done->set_value(asio::error::not_connected);
    conn.stream.expires_after(kWriteStall);
    start([done](error_code ec) { done->set_value(ec); });
  });
  if (result.get()) {
    conn.broken = true;
    return false;
  }
  return true;
}

// Writes straight into the socket while the kernel takes the bytes (the
// loop runs no operation on a connection whose request a worker answers,
// and the socket never blocks); what is left waits on the loop with a time
// limit. Most answers on the loopback so leave without a thread hand-off.
bool write_all(HttpConnection& conn, std::vector<asio::const_buffer> buffers) {
  if (conn.broken) return false;
  while (!buffers.empty()) {
    error_code ec;
    std::size_t n = conn.stream.socket().write_some(buffers, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) {
      conn.broken = true;
      return false;
    }
    while (n > 0 && !buffers.empty()) {
      std::size_t take = std::min(n, buffers.front().size());
      buffers.front() += take;
      n -= take;
      if (buffers.front().size() == 0) buffers.erase(buffers.begin());
    }
  }
  if (buffers.empty()) return true;
  return run_on_loop(conn, [&](std::function<void(error_code)> then) {
    asio::async_write(conn.stream, buffers,
                      [then = std::move(then)](error_code ec, std::size_t) { then(ec); });
  });
}

bool write_all(HttpConnection& conn, std::string_view data) {
  return write_all(conn, {asio::buffer(data.data(), data.size())});
}

bool send_response(HttpExchange& ex, int status, const HttpHeaders& headers, std::uint64_t length,
                   const BodySource* source, std::string_view body) {
  if (ex.answered) return false;
  ex.answered = true;
  Framing framing = Framing::Length;
  if (ex.head.version >= 11 && status >= 200 && status != 204) {
    if (auto chosen = te_choice(ex.head.headers))
      framing = *chosen;
    else if (length >= kChunkThreshold)
      framing = Framing::Chunked;
  }
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  bool has_date = false, has_server = false;
  for (const auto& [name, value] : headers) {
    if (ascii_iequals(name, "Date")) has_date = true;
    if (ascii_iequals(name, "Server")) has_server = true;
    head += name + ": " + value + "\r\n";
  }
  if (!has_date) {
    auto now = std::chrono::system_clock::now();
    head += "Date: " +
            http_date(
                std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()) +
            "\r\n";
  }
  if (!has_server) head += "Server: " + std::string(kAppName) + "\r\n";
  if (framing == Framing::Chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  // The client must know when the connection ends after this answer, or it
  // sends its next request into a closing socket.
  if (ex.conn->broken) ex.keep_alive = false;
  if (!ex.keep_alive) head += "Connection: close\r\n";
  head += "\r\n";

  HttpConnection& conn = *ex.conn;
  // Small answers leave in one write: header and body split over two
  // segments would wait for the peer's delayed acknowledgement.
  if (!source && framing == Framing::Length && body.size() <= 65536) {
    head.append(body);
    return write_all(conn, head);
  }
  if (!write_all(conn, head)) return false;
  auto emit = [&](std::string_view data) -> bool {
    if (data.empty()) return true;
    if (framing == Framing::Length) return write_all(conn, data);
    char size_line[32];
    int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", data.size());
    return write_all(conn, {asio::buffer(size_line, static_cast<std::size_t>(n)),
                            asio::buffer(data.data(), data.size()), asio::buffer("\r\n", 2)});
  };
  std::uint64_t sent = 0;
  if (source) {
    std::vector<char> buffer(256 * 1024);
    while (sent < length) {
      std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - sent));
      std::size_t got = (*source)(buffer.data(), want);
      if (got == 0) break;
      if (!emit(std::string_view(buffer.data(), got))) return false;
      sent += got;
    }
    if (sent < length) {
      // The file got shorter while it was sent: the declared length can no
      // longer be kept, so the connection must end here.
      conn.broken = true;
      return false;
    }
  } else {
    if (!emit(body)) return false;
  }
  if (framing == Framing::Chunked && !write_all(conn, "0\r\n\r\n")) return false;
  return true;
}

}  // namespace

bool exchange_respond(HttpExchange& ex, int status, const HttpHeaders& headers,
                      std::string_view body) {
  return send_response(ex, status, headers, body.size(), nullptr, body);
}

bool exchange_respond_stream(HttpExchange& ex, int status, const HttpHeaders& headers,
                             std::uint64_t length, const BodySource& source) {
  return send_response(ex, status, headers, length, &source, {});
}

Result<HttpServerPtr> http_server_start(std::uint16_t port, BodyLimit body_limit) {
  try {
    auto server = std::make_shared<HttpServer>();
    server->body_limit = std::move(body_limit);
    std::intptr_t native = socket_open_uninheritable();
    if (native == -1) return fail("no se pudo crear el socket");
    socket_allow_rebind(native);
    error_code ec;
    server->acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(native), ec);
    if (ec) return fail("no se pudo crear el socket");
    server->acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return fail("puerto ocupado");
    server->acceptor.listen(128, ec);
    if (ec) return fail("puerto ocupado");
    auto local = server->acceptor.local_endpoint(ec);
    if (ec) return fail("puerto ocupado");
    server->port = local.port();
    accept_next(server);
    const bool started = os::start_background("http-red", [server] {
      auto guard = asio::make_work_guard(server->ioc);
      for (;;) {
        try {
          server->ioc.run();
          return;
        } catch (const std::exception& e) {
          // One connection's failure (memory, a throwing handler) must not
          // stop the loop that serves all the others.
          os::log_hooked(std::string("[HTTP] conexión: ") + e.what());
        }
      }
    });
    if (!started) return fail("no se pudo abrir el servidor");
    return server;
  } catch (const std::exception&) {
    return fail("no se pudo abrir el servidor");
  }
}

std::uint16_t http_server_port(const HttpServer& server) { return server.port; }

Result<HttpExchangePtr> http_server_next(HttpServer& server) {
  std::unique_lock lock(server.mutex);
  server.ready.wait(lock, [&] { return server.stopped || !server.queue.empty(); });
  if (server.stopped) return fail("servidor detenido");
  auto ex = std::move(server.queue.front());
  server.queue.pop_front();
  return ex;
}

void http_server_stop(HttpServer& server) {
  {
    std::lock_guard lock(server.mutex);
    server.stopped = true;
  }
  server.ready.notify_all();
  asio::post(server.ioc, [&server] {
    error_code ec;
    server.acceptor.close(ec);
  });
}

std::string http_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  sys_seconds t{seconds{unix_seconds}};
  auto days = floor<std::chrono::days>(t);
  year_month_day ymd{days};
  hh_mm_ss hms{t - days};
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday{days}.c_encoding()], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

std::optional<std::string> local_raw_exchange(std::uint16_t port, std::string_view bytes,
                                              std::size_t limit, int wait_ms) {
  try {
    ClientSocket conn;
    std::intptr_t native = socket_open_uninheritable();
    if (native == -1) return std::nullopt;
    error_code ec;
    conn.socket.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(native), ec);
    if (ec) return std::nullopt;
    tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), port);
    ec = conn.run(
        [&](auto handler) {
          conn.socket.async_connect(target, [handler](error_code e) mutable { handler(e, 0); });
        },
        1500ms);
    if (ec) return std::nullopt;
    if (!conn.write_all(bytes)) return std::nullopt;
    std::string reply;
    std::array<char, 65536> chunk;
    while (reply.size() < limit) {
      std::size_t room = std::min<std::size_t>(chunk.size(), limit - reply.size());
      std::size_t n = 0;
      error_code rec = conn.run(
          [&](auto handler) {
            conn.socket.async_read_some(asio::buffer(chunk.data(), room), handler);
          },
          std::chrono::milliseconds(wait_ms), &n);
      reply.append(chunk.data(), n);
      if (rec == asio::error::interrupted) continue;
      if (rec || n == 0) break;
    }
    conn.socket.close(ec);
    return reply;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> local_instance_get(std::uint16_t port, std::string_view path) {
  std::string request = "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  auto reply = local_raw_exchange(port, request, 65536, 2000);
  if (!reply) return std::nullopt;
  return utf8_lossy(*reply);
}

}  // namespace tlv::loopback
