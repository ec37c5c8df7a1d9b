// Benchmark of the outgoing clients against the fake peer process on
// 127.0.0.1 (started by bench/run_net_bench.sh, which sets the test hooks):
// download and upload speed, and how much memory each form costs the client.
//   bench_net --mib N
// Not a test: it prints figures for bench/README.md.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "net/net.h"
#include "web/web.h"

using Clock = std::chrono::steady_clock;

namespace {

// Peak resident memory of this process in KiB (Linux), or -1.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The prefix test accepts only a line that starts with the name. substr(6) drops those six
    // characters, and stol skips the blanks and stops at the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* what, std::size_t bytes, double seconds, long rss_before) {
  const long rss_after = peak_rss_kib();
  std::printf("%-44s %8.1f MiB/s   peak memory %+.1f MiB\n", what,
              static_cast<double>(bytes) / (1 << 20) / seconds,
              static_cast<double>(rss_after - rss_before) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 256;
  // Advances by one argument, so the option is found at any position, and stops before the last
  // because a value must follow.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--mib") mib = std::stoul(argv[i + 1]);
  }
  // Shifting by 20 turns MiB into bytes: 256 becomes 268435456. The peer's large body must have
  // exactly this length, or both download checks fail.
  const std::size_t size = mib << 20;

  std::printf("body of %zu MiB over TLS on 127.0.0.1\n", mib);

  long rss = peak_rss_kib();
  std::size_t got = 0;
  auto start = Clock::now();
  auto reply = tlv::net::http_request("GET", "https://bench.ejemplo.test/grande", {}, {}, 60'000,
                                      tlv::net::progress_continue, [&](std::string_view piece) {
                                        // Pieces are counted and dropped, so the benchmark itself
                                        // holds none of the body and the memory figure belongs to
                                        // the client.
                                        got += piece.size();
                                        return true;
                                      });
  if (!reply || got != size) return std::fprintf(stderr, "download failed\n"), 1;
  report("http_request, streamed to a chunk callback", size, seconds_since(start), rss);

  // The baseline is read again and the counter returns to zero; otherwise this step would be
  // charged with the previous one's memory and bytes.
  rss = peak_rss_kib();
  got = 0;
  start = Clock::now();
  const tlv::web::HeaderPair headers[] = {{"User-Agent", "bench"}, {"Cache-Control", "no-cache"}};
  auto get = tlv::web::http_get("https://bench.ejemplo.test/grande", headers, 60'000,
                                [&](std::string_view piece) {
                                  got += piece.size();
                                  return true;
                                });
  if (!get || got != size) return std::fprintf(stderr, "http_get failed\n"), 1;
  report("http_get, streamed to a receiver", size, seconds_since(start), rss);

  rss = peak_rss_kib();
  start = Clock::now();
  auto buffered = tlv::net::http_request_buffered("GET", "https://bench.ejemplo.test/limite", {},
                                                  {}, 60'000);
  if (!buffered) return std::fprintf(stderr, "buffered failed\n"), 1;
  // The speed uses the length actually received, since this address serves a body whose size does
  // not follow --mib.
  report("http_request_buffered, 64 MiB held", buffered->body.size(), seconds_since(start), rss);
  buffered->body = {};

  // Built before the clock starts, so filling it is not timed. The whole body sits in this
  // process, which is why the upload line below prints speed without a memory figure.
  const std::string big(size, 'b');
  start = Clock::now();
  auto up = tlv::net::http_request("PUT", "https://bench.ejemplo.test/subir", {}, big, 60'000,
                                   tlv::net::progress_continue, {});
  if (!up || up->status != 201) return std::fprintf(stderr, "upload failed\n"), 1;
  const double up_s = seconds_since(start);
  std::printf("%-44s %8.1f MiB/s\n", "http_request, upload in 256 KiB pieces",
              static_cast<double>(size) / (1 << 20) / up_s);
  return 0;
}
