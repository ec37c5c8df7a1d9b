/*
 * Runs a small HTTP/1.1 server on the loopback address, with or without TLS, that can delay, hold,
 * cut or drop its replies. One thread accepts, and each connection gets a thread that reads a
 * single request, records it, asks the matching handler for a reply, writes it and closes. One
 * mutex guards the record, the routes and the stop and release flags, and its condition variable
 * wakes whoever waits on them. The destructor raises the stop flag first, then joins the accept
 * thread and last the connections. `TestHooks` publishes the servers' addresses through
 * environment variables.
 */
#include "fake_server.h"

#include <boost/asio.hpp>
#ifndef TLV_FAKES_PLAIN_ONLY
#include <boost/asio/ssl.hpp>
#endif
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tlv::fakes {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // `tolower` is undefined for negative values, hence the casts for bytes above 127.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

struct Route {
  std::string method;
  std::string path;
  Handler handler;
};

std::string reason_of(int status) {
  const auto text = http::obsolete_reason(static_cast<http::status>(status));
  return text.empty() ? std::string("Status") : std::string(text);
}

}  // namespace

// When a header is repeated, the first one is returned.
std::optional<std::string> Received::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

struct FakeServer::State {
  ServerOptions options;
  // Declared before the acceptor and the sockets so that it is destroyed after them, as both
  // depend on it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
#ifndef TLV_FAKES_PLAIN_ONLY
  std::optional<asio::ssl::context> tls;
#endif
  std::uint16_t port = 0;
  std::thread accept_thread;

  // Guards the members below it. The options, the TLS context and the port are set before the
  // accept thread starts and do not change later, so they are read without it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Received> received;
  std::vector<Route> routes;
  std::function<void(const Received&)> observer;
  std::vector<std::thread> connections;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  // Not set back to false, so after one release later holds pass straight through.
  bool released = false;
  bool stopping = false;

  void record(Received r) {
    std::lock_guard lock(mutex);
    // The observer runs under the mutex, so calls come one at a time, but it must not call a
    // server method that locks, such as `received` or `release`.
    if (observer) observer(r);
    received.push_back(std::move(r));
    changed.notify_all();
  }

  Reply answer(const Received& r) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      // Searches from the newest route, so registering the same method and path again overrides
      // the earlier reply.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if ((it->method == "*" || it->method == r.method) && it->path == r.path) {
          handler = it->handler;
          break;
        }
      }
    }
    if (!handler) return Reply{.status = 404, .body = "no hay nada aquí"};
    // The handler was copied out and runs without the mutex, so it may take its own locks or
    // register routes, and a slow one does not block other connections.
    return handler(r);
  }

  // Waits that end early when the server stops, so no test waits on them.
  void wait_delay(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, delay, [&] { return stopping; });
  }
  void wait_release() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return released || stopping; });
  }

  template <class Stream>
  void serve(Stream& stream) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Raises the parser's default limits to 4 GiB of body and 1 MiB of headers, so that large
    // uploads are not refused.
    parser.body_limit(std::uint64_t{1} << 32);
    parser.header_limit(1 << 20);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    // A connection that closes before its headers are complete leaves no record.
    if (!parser.is_header_done()) return;
    const auto& message = parser.get();
    Received r;
    r.method = std::string(message.method_string());
    r.target = std::string(message.target());
    // "/a?b=1" gives "/a"; without a question mark `find` returns npos and the whole target is
    // kept.
    r.path = r.target.substr(0, r.target.find('?'));
    for (const auto& field : message) {
      r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    r.body = message.body();
    // A body that ends early is still recorded, marked incomplete, and gets no reply.
    r.complete = !ec;
    record(r);
    if (ec) return;

    Reply reply = answer(r);
    // The effects add up in this order: the delay, then the hold, then the drop, which closes
    // without sending a byte.
    if (reply.delay.count() > 0) wait_delay(reply.delay);
    if (reply.hold) wait_release();
    if (reply.drop) return;

    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
    for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
    // These replies end at the headers by the rules of HTTP; body bytes after them would confuse
    // the client.
    const bool no_body = r.method == "HEAD" || reply.status == 204 || reply.status == 304 ||
                         (reply.status >= 100 && reply.status < 200);
    if (reply.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (!no_body) {
      // An explicit `content_length` is announced as given, even when it differs from the real
      // size.
      head += "Content-Length: " +
              std::to_string(reply.content_length.value_or(reply.body.size())) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    asio::write(stream, asio::buffer(head), ec);
    if (ec || no_body) return;
    std::string_view body = reply.body;
    // The header already announced the uncut size: a body of 100 bytes with `cut_after` 10
    // promises 100, sends 10 and closes.
    const bool cut = reply.cut_after < body.size();
    if (cut) body = body.substr(0, reply.cut_after);
    // Sends the first part, waits for the release or the stop, and closes without the rest;
    // `hold_after` below differs by sending the remainder.
    if (reply.stall_after < body.size() && !reply.chunked) {
      asio::write(stream, asio::buffer(body.data(), reply.stall_after), ec);
      if (!ec) wait_release();
      return;
    }
    if (reply.chunked) {
      const std::size_t size = std::max<std::size_t>(1, reply.chunk_size);
      for (std::size_t at = 0; at < body.size() && !ec; at += size) {
        const std::string_view piece = body.substr(at, size);
        char hex[32];
        const int n = std::snprintf(hex, sizeof hex, "%zx\r\n", piece.size());
        asio::write(stream, asio::buffer(hex, static_cast<std::size_t>(n)), ec);
        if (!ec) asio::write(stream, asio::buffer(piece.data(), piece.size()), ec);
        if (!ec) asio::write(stream, asio::buffer("\r\n", 2), ec);
      }
      // A cut body gets no closing chunk, which is how the client can tell that it is incomplete.
      if (!ec && !cut) asio::write(stream, asio::buffer("0\r\n\r\n", 5), ec);
    } else if (reply.hold_after < body.size()) {
      asio::write(stream, asio::buffer(body.data(), reply.hold_after), ec);
      if (!ec) wait_release();
      if (!ec) {
        const std::string_view rest = body.substr(reply.hold_after);
        asio::write(stream, asio::buffer(rest.data(), rest.size()), ec);
      }
    } else {
      asio::write(stream, asio::buffer(body.data(), body.size()), ec);
    }
  }

  void connection(std::shared_ptr<tcp::socket> socket) {
    beast::error_code ec;
#ifndef TLV_FAKES_PLAIN_ONLY
    if (tls) {
      // The TLS stream only refers to the socket, so the socket can still be shut down below and
      // by the destructor.
      asio::ssl::stream<tcp::socket&> stream(*socket, *tls);
      stream.handshake(asio::ssl::stream_base::server, ec);
      // A failed handshake, as when the client rejects the certificate, adds nothing to the
      // record.
      if (ec) return;
      serve(stream);
      stream.shutdown(ec);
    } else {
      serve(*socket);
    }
#else
    serve(*socket);
#endif
    socket->shutdown(tcp::socket::shutdown_both, ec);
    socket->close(ec);
  }

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      // The stop flag is checked and the connection stored under one lock, so the destructor,
      // which joins this thread first, misses no connection. The flag comes before the error check
      // so that a failing accept cannot keep the loop alive.
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) continue;
      sockets.push_back(socket);
      connections.emplace_back([this, socket] { connection(socket); });
    }
  }
};

FakeServer::FakeServer(ServerOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  if (s.options.tls != Tls::None) {
#ifdef TLV_FAKES_PLAIN_ONLY
    throw std::runtime_error("TLS fakes need OpenSSL: POSIX builds only");
#else
    CertKind kind = CertKind::Valid;
    if (s.options.tls == Tls::Expired) kind = CertKind::Expired;
    if (s.options.tls == Tls::SelfSigned) kind = CertKind::SelfSigned;
    if (s.options.tls == Tls::WrongName) kind = CertKind::WrongName;
    const ServerCert cert = make_server_cert(kind, s.options.names);
    s.tls.emplace(asio::ssl::context::tls_server);
    s.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                       asio::ssl::context::no_sslv3);
    s.tls->use_certificate_chain(asio::buffer(cert.cert_pem));
    s.tls->use_private_key(asio::buffer(cert.key_pem), asio::ssl::context::pem);
#endif
  }
  // Port 0 lets the system choose a free port, which is read back after the bind, so several
  // servers can run at once.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  // Started last, when everything it uses is ready. The reference stays valid because the
  // destructor joins the thread before the state goes.
  s.accept_thread = std::thread([&s] { s.accept_loop(); });
}

FakeServer::~FakeServer() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    // Ends the delays and holds early, so that their connection threads can be joined.
    s.changed.notify_all();
  }
  // Wake the blocking accept with a connection of our own.
  {
    beast::error_code ec;
    tcp::socket waker(s.io);
    waker.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port), ec);
  }
  // Once this thread has ended, no new connection can be added to the lists below.
  s.accept_thread.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(s.mutex);
    for (auto& socket : s.sockets) {
      beast::error_code ec;
      // Unblocks threads still reading from or writing to a client; without it the joins could
      // wait for as long as the client stays connected.
      socket->shutdown(tcp::socket::shutdown_both, ec);
    }
    connections.swap(s.connections);
  }
  // Joined without the mutex, because these threads may still need it to record a request or look
  // up a route.
  for (auto& t : connections) t.join();
  beast::error_code ec;
  s.acceptor.close(ec);
}

std::uint16_t FakeServer::port() const { return state_->port; }

std::string FakeServer::hosts_entry(std::string_view name) const {
  return std::string(name) + "=127.0.0.1:" + std::to_string(state_->port);
}

std::string FakeServer::base_url(std::string_view name) const {
  const bool secure = state_->options.tls != Tls::None;
  return std::string(secure ? "https://" : "http://") + std::string(name) + ":" +
         std::to_string(state_->port);
}

void FakeServer::on(std::string method, std::string path, Reply reply) {
  // The reply is copied for each request, so every one gets the same answer.
  on(std::move(method), std::move(path), Handler([reply](const Received&) { return reply; }));
}

void FakeServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

std::vector<Received> FakeServer::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool FakeServer::wait_received(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Counts all requests since the server started, not since this call, and gives false when the
  // time runs out first.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

void FakeServer::release() {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->changed.notify_all();
}

void FakeServer::observe(std::function<void(const Received&)> observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

// The variables belong to the whole process, so two of these objects alive at once would overwrite
// each other. The destructor removes the variables and does not bring back earlier values.
TestHooks::TestHooks(std::vector<std::pair<std::string, const FakeServer*>> mappings,
                     bool trust_ca) {
  std::string hosts;
  for (const auto& [name, server] : mappings) {
    if (!hosts.empty()) hosts += ",";
    hosts += server->hosts_entry(name);
  }
  set_env("TLV_TEST_HOSTS", hosts);
#ifndef TLV_FAKES_PLAIN_ONLY
  if (trust_ca) {
    set_env("TLV_TEST_CA", test_ca_file().string());
    return;
  }
#endif
  // Clears a value left over from before, so that an untrusted setup does not inherit the test CA.
  unset_env("TLV_TEST_CA");
}

TestHooks::~TestHooks() {
  unset_env("TLV_TEST_HOSTS");
  unset_env("TLV_TEST_CA");
}

#ifdef _WIN32
void set_env(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}
// In the Windows runtime an empty value removes the variable, so `set_env` with empty text does
// the same there.
void unset_env(const std::string& name) { _putenv_s(name.c_str(), ""); }
#else
void set_env(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}
void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

}  // namespace tlv::fakes
