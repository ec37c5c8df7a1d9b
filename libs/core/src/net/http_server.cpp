// The loopback HTTP server: Asio sockets, Beast's request parser, our own
// threads, queue and response writer. This is the only translation unit of
// the server that sees Boost.
#include "net/http_server.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "base/identity.h"
#include "base/text.h"
#include "net/socket_flags.h"
#include "net/utf8_lossy.h"

namespace tlv::core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kChunkThreshold = 32768;
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr auto kIdleTimeout = 120s;  // waiting for the next request on a connection
constexpr auto kIoTimeout = 60s;     // one read or write without progress
constexpr auto kDrainTimeout = 2s;   // reading leftovers before a close

// One connection: its own io_context so that every socket operation can run
// with a time limit, whichever thread (connection thread or worker) does it.
struct Connection {
  // The order of the members matters: the socket refers to ioc, so it must be built after it and
  // destroyed before it.
  asio::io_context ioc{1};
  tcp::socket socket{ioc};
  // Belongs to the connection, not to one request: bytes of the next request that arrived early
  // stay here for the next parser.
  beast::flat_buffer buffer;
  bool broken = false;

  Connection() { buffer.max_size(1 << 20); }

  // Runs one asynchronous operation to its end or until `limit` passes.
  template <class Start>
  error_code run(Start start, std::chrono::steady_clock::duration limit,
                 std::size_t* transferred = nullptr) {
    error_code result = asio::error::would_block;
    std::size_t n = 0;
    bool done = false;
    // An io_context that ran out of work stays stopped; without the restart, run_for would return
    // at once and the operation would seem to time out.
    ioc.restart();
    start([&](error_code ec, std::size_t bytes) {
      result = ec;
      n = bytes;
      done = true;
    });
    ioc.run_for(limit);
    if (!done) {
      error_code ignored;
      // The handler writes to the locals above by reference, so it must have run before this
      // method returns: the cancelled operation is driven to its end here. The result is timed_out
      // even if the operation finished in that short gap, but the bytes it moved are still
      // reported in transferred.
      socket.cancel(ignored);
      ioc.restart();
      ioc.run();
      result = asio::error::timed_out;
    }
    if (transferred) *transferred = n;
    return result;
  }

  bool write_all(std::string_view data) {
    if (broken) return false;
    // One write may take only a part of the data, so the rest goes out in further rounds. Each
    // round gets its own 60 s, so a slow client that keeps taking bytes is not cut off.
    while (!data.empty()) {
      std::size_t n = 0;
      error_code ec = run(
          [&](auto handler) {
            socket.async_write_some(asio::buffer(data.data(), data.size()), handler);
          },
          kIoTimeout, &n);
      if (ec || n == 0) {
        broken = true;
        return false;
      }
      data.remove_prefix(n);
    }
    return true;
  }

  // Half-closes, reads what the client still sends for a short while (so
  // that the answer is not lost to a reset), then closes.
  void close_gracefully() {
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    if (!broken) {
      std::array<char, 16384> sink;
      auto until = std::chrono::steady_clock::now() + kDrainTimeout;
      std::size_t total = 0;
      // Each read gets only the time that is left, so the drain lasts about 2 s in all; the 64 MiB
      // bound stops a client that sends fast.
      while (std::chrono::steady_clock::now() < until && total < (64u << 20)) {
        std::size_t n = 0;
        error_code rec =
            run([&](auto handler) { socket.async_read_some(asio::buffer(sink), handler); },
                until - std::chrono::steady_clock::now(), &n);
        if (rec || n == 0) break;
        total += n;
      }
    }
    socket.close(ec);
  }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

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
  // For "chunked;q=0.5, identity" the items are chunked with 0.5 and identity with 1.0, the value
  // of a missing q; identity sorts first and gives Framing::Length.
  std::vector<Item> items;
  std::string_view rest = *te;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    auto semi = piece.find(';');
    Item item{trim(piece.substr(0, semi)), 1.0};
    if (semi != std::string_view::npos) {
      std::string_view params = piece.substr(semi + 1);
      while (!params.empty()) {
        auto next = params.find(';');
        std::string_view param = trim(params.substr(0, next));
        params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
          std::string value(trim(param.substr(2)));
          char* end = nullptr;
          double q = std::strtod(value.c_str(), &end);
          // A q that is not a number up to its last character counts as 0 and rules the coding
          // out. The test for an empty value is needed because for "q=" strtod stops right at the
          // terminator, as it does after a complete number.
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

}  // namespace

// State shared by the accept thread, the connection threads and the workers. The mutex guards
// queue and stopped; port is set before the accept thread starts and does not change afterwards,
// so it is read without the lock.
struct HttpServer {
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<HttpExchangePtr> queue;
  bool stopped = false;
};

// The link between a connection thread and a worker. The connection thread fills it, queues it and
// sleeps on finished; when the last reference goes, the destructor wakes that thread. A worker
// must therefore let go of the exchange before the connection can go on.
struct HttpExchange {
  HttpRequestHead head;
  std::shared_ptr<Connection> conn;
  bhttp::request_parser<bhttp::buffer_body>* parser = nullptr;  // owned by the connection thread
  bool expects_continue = false;
  bool continue_sent = false;
  bool answered = false;
  bool keep_alive = false;
  std::promise<bool> finished;  // true when the connection may serve the next request

  ~HttpExchange() {
    if (!answered) exchange_respond(*this, 500, {}, {});
    // Decided only after the answer, because a failed write sets broken. An unread rest of the
    // body rules reuse out too, since its bytes would be taken for the head of the next request.
    // set_value comes last: it lets the connection thread go on and destroy the parser used here.
    bool reuse = keep_alive && !conn->broken && parser->is_done();
    finished.set_value(reuse);
  }
};

const HttpRequestHead& exchange_head(const HttpExchange& exchange) { return exchange.head; }
bool exchange_answered(const HttpExchange& exchange) { return exchange.answered; }

std::string exchange_read_body(HttpExchange& ex, std::uint64_t limit) {
  std::string out;
  auto& parser = *ex.parser;
  // A limit of 0 returns before the interim answer, so a client that waits for it is not asked for
  // a body that nobody reads.
  if (parser.is_done() || limit == 0) return out;
  if (ex.expects_continue && !ex.continue_sent) {
    ex.continue_sent = true;
    if (!ex.conn->write_all("HTTP/1.1 100 Continue\r\n\r\n")) return out;
  }
  std::array<char, 65536> chunk;
  while (!parser.is_done() && out.size() < limit && !ex.conn->broken) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - out.size()));
    // Beast stores the decoded body here and lowers size by what it stored, so want minus the
    // remaining size is what came. With a limit of 100,000 the first round asks for 65,536 bytes
    // and, if those are filled, the next for 34,464.
    parser.get().body().data = chunk.data();
    parser.get().body().size = want;
    parser.get().body().more = true;
    error_code ec = ex.conn->run(
        [&](auto handler) { bhttp::async_read(ex.conn->socket, ex.conn->buffer, parser, handler); },
        kIoTimeout);
    std::size_t got = want - parser.get().body().size;
    out.append(chunk.data(), got);
    // need_buffer is the normal end of a round: the chunk is full and the body goes on.
    if (ec == bhttp::error::need_buffer) continue;
    if (ec) {
      ex.conn->broken = true;
      break;
    }
  }
  return out;
}

namespace {

bool send_response(HttpExchange& ex, int status, const HttpHeaders& headers, std::uint64_t length,
                   const BodySource* source, std::string_view body) {
  if (ex.answered) return false;
  // Set before the first write, so that an answer that breaks off halfway is not followed by the
  // destructor's 500.
  ex.answered = true;
  Framing framing = Framing::Length;
  // Chunked framing needs HTTP/1.1, and 1xx and 204 answers may not carry it. Where it is allowed,
  // a usable TE goes before the size: with "TE: identity" even a 1 MiB answer gets a
  // Content-Length.
  if (ex.head.version >= 11 && status >= 200 && status != 204) {
    if (auto chosen = te_choice(ex.head.headers))
      framing = *chosen;
    else if (length >= kChunkThreshold)
      framing = Framing::Chunked;
  }
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  bool has_date = false, has_server = false;
  // A Date or Server from the caller replaces the default one. The framing and Connection headers
  // are added below without a look at the caller's list, so callers must leave them out.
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
  if (!ex.keep_alive) head += "Connection: close\r\n";
  head += "\r\n";

  Connection& conn = *ex.conn;
  // Small answers leave in one write: header and body split over two
  // segments would wait for the peer's delayed acknowledgement.
  if (!source && framing == Framing::Length && body.size() <= 65536) {
    head.append(body);
    return conn.write_all(head);
  }
  if (!conn.write_all(head)) return false;
  auto emit = [&](std::string_view data) -> bool {
    // A chunk of size 0 marks the end of a chunked body, so empty data must not go out as a chunk.
    if (data.empty()) return true;
    if (framing == Framing::Length) return conn.write_all(data);
    char size_line[32];
    // The size is written in hex: a stream of 100,000 bytes read in full buffers goes out as
    // chunks "10000" (65,536) and "86a0" (34,464).
    int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", data.size());
    return conn.write_all(std::string_view(size_line, n)) && conn.write_all(data) &&
           conn.write_all("\r\n");
  };
  std::uint64_t sent = 0;
  if (source) {
    std::vector<char> buffer(64 * 1024);
    // No more than the rest of length is asked for, so a source with more to give does not run
    // past the declared length. A source may fill less than it was asked for; only 0 ends the loop
    // early.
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
  // The end mark goes out only after the whole body, so a client can tell a chunked answer that
  // broke off from a complete one.
  if (framing == Framing::Chunked && !conn.write_all("0\r\n\r\n")) return false;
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

namespace {

// A request line that ends in a well-formed "HTTP/x.y" of a version we do
// not speak (as opposed to text that is not HTTP at all).
bool names_other_version(const beast::flat_buffer& buffer) {
  // Looks at what the buffer still holds after the failed parse. "GET / HTTP/2.0" is accepted here
  // and leads to the 505; "GET / HTTP/2" is turned down for its missing dot.
  auto data = buffer.data();
  std::string_view text(static_cast<const char*>(data.data()), data.size());
  auto eol = text.find("\r\n");
  if (eol == std::string_view::npos) return false;
  std::string_view line = text.substr(0, eol);
  auto space = line.rfind(' ');
  if (space == std::string_view::npos || line.find(' ') == space) return false;
  std::string_view version = line.substr(space + 1);
  if (version.substr(0, 5) != "HTTP/") return false;
  version.remove_prefix(5);
  auto dot = version.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == version.size()) return false;
  for (std::size_t i = 0; i < version.size(); ++i)
    if (i != dot && (version[i] < '0' || version[i] > '9')) return false;
  return true;
}

void write_plain(Connection& conn, int status, std::string_view type, std::string_view body) {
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
  conn.write_all(text);
}

// Serves one connection, one request per round: read the head, queue an exchange, wait for its
// end, then start over or close. The body is not read here; the worker pulls it through
// exchange_read_body while this thread sleeps, so the two do not use the socket at the same time.
void connection_main(std::shared_ptr<HttpServer> server, std::shared_ptr<Connection> conn) {
  for (;;) {
    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    // Beast's default limit for request bodies would refuse large ones; here the bound is the
    // limit given to exchange_read_body.
    parser.body_limit((std::numeric_limits<std::uint64_t>::max)());
    error_code ec = conn->run(
        [&](auto handler) {
          bhttp::async_read_header(conn->socket, conn->buffer, parser, handler);
        },
        kIdleTimeout);
    // need_buffer with a complete head is no failure: body bytes that came along with the head
    // have no place to go until exchange_read_body gives one.
    if (ec == bhttp::error::need_buffer && parser.is_header_done()) ec = {};
    if (ec == bhttp::error::bad_version && names_other_version(conn->buffer)) {
      write_plain(*conn, 505, "text/plain; charset=UTF-8",
                  "This server only supports HTTP versions 1.0 and 1.1");
      conn->close_gracefully();
      return;
    }
    if (ec) {
      // These errors mean that the client left, fell silent or broke off, so there is no request
      // to refuse. Others, such as a malformed head or one beyond the header limit, get the 400.
      bool clean_end = ec == bhttp::error::end_of_stream || ec == asio::error::eof ||
                       ec == asio::error::timed_out || ec == asio::error::connection_reset ||
                       ec == asio::error::operation_aborted || ec == bhttp::error::partial_message;
      if (!clean_end) write_plain(*conn, 400, "", "");
      conn->close_gracefully();
      return;
    }
    auto& msg = parser.get();
    unsigned version = msg.version();
    if (version != 10 && version != 11) {
      write_plain(*conn, 505, "text/plain; charset=UTF-8",
                  "This server only supports HTTP versions 1.0 and 1.1");
      conn->close_gracefully();
      return;
    }
    auto ex = std::make_shared<HttpExchange>();
    ex->conn = conn;
    ex->parser = &parser;
    ex->head.method = std::string(msg.method_string());
    ex->head.target = std::string(msg.target());
    ex->head.version = version;
    ex->head.local_port = server->port;
    for (const auto& field : msg)
      ex->head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    // An HTTP/1.0 client gets one answer per connection, even if it asked to keep it open.
    ex->keep_alive = version == 11 && msg.keep_alive();
    if (version == 11) {
      if (const std::string* expect = find_header(ex->head.headers, "Expect"))
        ex->expects_continue = ascii_iequals(trim(*expect), "100-continue");
    }
    // Taken before the exchange is moved away: once it is queued, a worker may finish and destroy
    // it at any moment.
    auto finished = ex->finished.get_future();
    {
      std::lock_guard lock(server->mutex);
      if (server->stopped) {
        // Marked as answered so that the destructor, run by the reset below, sends no 500.
        ex->answered = true;
        ex->keep_alive = false;
        ex.reset();
        conn->close_gracefully();
        return;
      }
      // The move gives up this thread's reference. With a copy kept here, the destructor would not
      // run when the worker lets go, and finished.get() below would wait forever.
      server->queue.push_back(std::move(ex));
    }
    server->ready.notify_one();
    bool reuse = finished.get();
    if (!reuse) {
      conn->close_gracefully();
      return;
    }
  }
}

void accept_main(std::shared_ptr<HttpServer> server) {
  for (;;) {
    auto conn = std::make_shared<Connection>();
    error_code ec;
    tcp::socket accepted(conn->ioc);
    server->acceptor.accept(accepted, ec);
    {
      // The flag is read before ec: an accept that fails because http_server_stop closed the
      // acceptor must end the loop, not be tried again.
      std::lock_guard lock(server->mutex);
      if (server->stopped) return;
    }
    if (ec) {
      // A failed accept (no descriptors left, a reset before accept) is
      // passing: keep the service up and try again shortly.
      std::this_thread::sleep_for(50ms);
      continue;
    }
    socket_make_uninheritable(static_cast<std::intptr_t>(accepted.native_handle()));
    conn->socket = std::move(accepted);
    conn->socket.set_option(tcp::no_delay(true), ec);
    try {
      std::thread(connection_main, server, std::move(conn)).detach();
    } catch (const std::system_error&) {
      // No thread for it: the connection is closed by its destructor.
    }
  }
}

}  // namespace

Result<HttpServerPtr> http_server_start(std::uint16_t port) {
  try {
    auto server = std::make_shared<HttpServer>();
    std::intptr_t native = socket_open_uninheritable();
    if (native == -1) return fail("no se pudo crear el socket");
    socket_allow_rebind(native);
    error_code ec;
    server->acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(native), ec);
    if (ec) return fail("no se pudo crear el socket");
    // The acceptor owns the handle by now, so the early returns below close it together with the
    // server.
    server->acceptor.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return fail("puerto ocupado");
    server->acceptor.listen(128, ec);
    if (ec) return fail("puerto ocupado");
    // With port 0 the system picks a free port, so the real number is read back here.
    auto local = server->acceptor.local_endpoint(ec);
    if (ec) return fail("puerto ocupado");
    server->port = local.port();
    std::thread(accept_main, server).detach();
    return server;
  } catch (const std::exception&) {
    return fail("no se pudo abrir el servidor");
  }
}

std::uint16_t http_server_port(const HttpServer& server) { return server.port; }

Result<HttpExchangePtr> http_server_next(HttpServer& server) {
  std::unique_lock lock(server.mutex);
  server.ready.wait(lock, [&] { return server.stopped || !server.queue.empty(); });
  // A stop goes before waiting requests: those still in the queue are no longer handed out.
  if (server.stopped) return fail("servidor detenido");
  auto ex = std::move(server.queue.front());
  server.queue.pop_front();
  return ex;
}

void http_server_stop(HttpServer& server) {
  {
    std::lock_guard lock(server.mutex);
    // Changed under the lock, so that a worker between its test of the flag and its sleep cannot
    // miss the wake-up.
    server.stopped = true;
  }
  server.ready.notify_all();
  error_code ec;
  server.acceptor.close(ec);
}

std::string http_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  sys_seconds t{seconds{unix_seconds}};
  // floor also rounds down before 1970: -1 gives the day before the epoch and 23:59:59, so "Wed,
  // 31 Dec 1969 23:59:59 GMT". Rounding toward zero would pick the wrong day.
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
    Connection conn;
    std::intptr_t native = socket_open_uninheritable();
    if (native == -1) return std::nullopt;
    error_code ec;
    conn.socket.assign(tcp::v4(), static_cast<tcp::socket::native_handle_type>(native), ec);
    if (ec) return std::nullopt;
    tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), port);
    ec = conn.run(
        [&](auto handler) {
          // A connect reports only an error code, while the handler that run passes in also takes
          // a byte count, so 0 stands in for it.
          conn.socket.async_connect(target, [handler](error_code e) mutable { handler(e, 0); });
        },
        1500ms);
    if (ec) return std::nullopt;
    if (!conn.write_all(bytes)) return std::nullopt;
    std::string reply;
    std::array<char, 65536> chunk;
    // wait_ms bounds each read, not the whole exchange, so a peer that keeps sending is read up to
    // the limit. With a limit of 0 the bytes are sent and the answer is an empty string.
    while (reply.size() < limit) {
      std::size_t room = std::min<std::size_t>(chunk.size(), limit - reply.size());
      std::size_t n = 0;
      error_code rec = conn.run(
          [&](auto handler) {
            conn.socket.async_read_some(asio::buffer(chunk.data(), room), handler);
          },
          std::chrono::milliseconds(wait_ms), &n);
      // Appended before the error is looked at, so that bytes reported together with a timeout are
      // kept.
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
  // HTTP/1.0 makes this server send a plain body and close after it, so the read ends with the
  // close and not after 2 s of silence.
  std::string request = "GET " + std::string(path) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  auto reply = local_raw_exchange(port, request, 65536, 2000);
  if (!reply) return std::nullopt;
  return utf8_lossy(*reply);
}

}  // namespace tlv::core
