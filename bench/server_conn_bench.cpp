// The loopback server's connection cost, measured from outside:
//   bench_server_conn floor           a bare accept loop (one thread: accept,
//                                     read the head, answer, close); prints
//                                     its port, serves until stdin closes
//   bench_server_conn new PORT N SECONDS
//                                     N clients, each opening a connection
//                                     per "GET /api/version"
//   bench_server_conn kept PORT N SECONDS
//                                     N clients on kept-alive connections
// A client run prints: requests, req/s, median, p99 and max in ms.
#include <algorithm>
#include <atomic>
#include <utility>  // before Asio, whose headers use std::exchange

#include <boost/asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBody = R"({"version":"0.5.27","app":"tolvana"})";

// Serves the cheapest possible answer on one thread, as a baseline to hold the real server
// against. The accept loop has no exit of its own; the detached thread ends the whole process when
// stdin closes.
int floor_server() {
  asio::io_context ioc;
  // Port 0 lets the system pick a free port, which is why the port has to be printed for the
  // client run.
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  std::printf("%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  // Into a pipe stdout is usually block-buffered, and the loop below never returns, so without the
  // flush the reader would wait for the port forever.
  std::fflush(stdout);
  std::thread([] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    // Ends the process at once, without destructors, while the main thread may still be blocked in
    // accept.
    std::_Exit(0);
  }).detach();
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                            "Content-Length: " + std::to_string(kBody.size()) +
                            "\r\nConnection: close\r\n\r\n" + kBody;
  for (;;) {
    tcp::socket s(ioc);
    boost::system::error_code ec;
    acceptor.accept(s, ec);
    if (ec) continue;
    s.set_option(tcp::no_delay(true), ec);
    asio::streambuf in;
    asio::read_until(s, in, "\r\n\r\n", ec);
    if (!ec) asio::write(s, asio::buffer(reply), ec);
    s.shutdown(tcp::socket::shutdown_send, ec);
    char sink[512];
    // After the half-close, waits for the client to close or send something, so the socket is not
    // destroyed right after the write.
    s.read_some(asio::buffer(sink), ec);
  }
}

// Reads one answer with Content-Length framing; false on any failure.
bool read_answer(tcp::socket& s, std::string& buffer) {
  boost::system::error_code ec;
  std::size_t end;
  char chunk[4096];
  // The search covers the whole buffer again after each read, so a blank line split across two
  // reads is still found.
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    std::size_t n = s.read_some(asio::buffer(chunk), ec);
    if (ec) return false;
    buffer.append(chunk, n);
  }
  std::size_t length = 0;
  auto at = buffer.find("Content-Length: ");
  // A match beyond the head belongs to the body and does not count. Both spellings are 16
  // characters long, which is the offset to the digits below; with neither in the head, the body
  // counts as empty.
  if (at == std::string::npos || at > end) at = buffer.find("content-length: ");
  if (at != std::string::npos && at < end) length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
  while (buffer.size() < end + 4 + length) {
    std::size_t n = s.read_some(asio::buffer(chunk), ec);
    if (ec) return false;
    buffer.append(chunk, n);
  }
  // Bytes after this answer stay in the buffer for the next call on the same connection.
  buffer.erase(0, end + 4 + length);
  return true;
}

// Each thread owns its io_context, socket, buffer and samples, so the clients share nothing but
// the deadline, the request text and the failure counter while they measure.
int clients(bool kept, unsigned short port, int count, double seconds) {
  std::mutex mutex;
  std::vector<double> all;
  std::atomic<int> failures{0};
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), port);
  const std::string request =
      std::string("GET /api/version HTTP/1.1\r\nHost: 127.0.0.1:") + std::to_string(port) +
      (kept ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&] {
      asio::io_context ioc;
      std::vector<double> mine;
      std::optional<tcp::socket> s;
      std::string buffer;
      // The deadline is checked between requests, so one that has begun runs to its end.
      while (Clock::now() < until) {
        auto start = Clock::now();
        boost::system::error_code ec;
        // The timer already runs here: in "new" mode a sample includes connecting and closing, in
        // "kept" mode just the first request or one after a failure pays for the connection.
        if (!s || !kept) {
          s.emplace(ioc);
          buffer.clear();
          s->connect(target, ec);
          if (!ec) s->set_option(tcp::no_delay(true), ec);
        }
        if (!ec) asio::write(*s, asio::buffer(request), ec);
        bool ok = !ec && read_answer(*s, buffer);
        if (!kept) s.reset();
        if (!ok) {
          ++failures;
          // Dropping the socket makes the next round connect afresh with an empty buffer. Failed
          // requests are counted but give no sample.
          s.reset();
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      // Taken once per thread, after its last request, so waiting for the lock does not distort
      // the samples.
      std::lock_guard lock(mutex);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  for (auto& t : threads) t.join();
  std::sort(all.begin(), all.end());
  if (all.empty()) {
    std::printf("no answers (%d failures)\n", failures.load());
    return 1;
  }
  // Truncates to an index in the sorted samples: with 250 of them, 0.5 gives 125 and 0.99 gives
  // 247. The min keeps the index below the size.
  auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()))]; };
  std::printf("%zu %.0f %.3f %.3f %.3f %d\n", all.size(), all.size() / seconds, at(0.5), at(0.99),
              all.back(), failures.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "floor") return floor_server();
  if ((mode == "new" || mode == "kept") && argc == 5)
    return clients(mode == "kept", static_cast<unsigned short>(std::atoi(argv[2])),
                   std::atoi(argv[3]), std::atof(argv[4]));
  std::fprintf(stderr, "usage: bench_server_conn floor | new|kept PORT CLIENTS SECONDS\n");
  return 2;
}
