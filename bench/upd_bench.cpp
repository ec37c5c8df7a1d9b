// The update library's digests and DEFLATE decoder beside libcrypto and zlib:
// SHA-256 and SHA-512 over 256 MiB, inflate of a 100 MiB archive entry.
// Runs alternate ours and the peer; medians of the runs are printed.
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "upd/crc32.h"
#include "upd/inflate.h"
#include "upd/sha.h"

namespace {

double seconds(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; five runs
// give index 2, and an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The ratio is one of times, so above 1 ours is slower: 256 MiB in 0.5 s against 0.25 s prints 512
// and 1024 MiB/s and 2.00x. Needs at least one run.
void compare(const char* what, double mib, const std::function<void()>& ours,
             const std::function<void()>& peer, const char* peer_name, int runs) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    // Taking turns lets a slow spell of the machine fall on both sides rather than on one.
    a.push_back(seconds(ours));
    b.push_back(seconds(peer));
  }
  double ta = median(a), tb = median(b);
  std::printf("%-22s ours %8.1f MiB/s  %-9s %8.1f MiB/s  ratio %.2fx\n", what, mib / ta, peer_name,
              mib / tb, ta / tb);
}

// Compressible bytes of the kind a program folder holds: machine code-like
// noise with repeats, text, and runs.
std::string package_like(std::size_t n) {
  // The fixed seed gives a build the same bytes on each run, so its results can be compared.
  std::mt19937_64 rng(7);
  std::string s;
  // A step starts below n and adds at most 512 bytes, so the slack spares a reallocation; the
  // resize at the end cuts the excess.
  s.reserve(n + 4096);
  while (s.size() < n) {
    switch (rng() % 4) {
      case 0:
        for (int i = 0; i < 512; ++i) s += static_cast<char>(rng() % 64);
        break;
      case 1:
        s += "tolvana " + std::to_string(rng() % 1000) + " exportar clip\n";
        break;
      case 2: {
        // Copies 4 to 203 earlier bytes from at most 30000 back, within DEFLATE's 32 KiB window,
        // so the compressor can find the repeat. Both are capped so the source lies inside the
        // string; on an empty string nothing is added.
        std::size_t back = std::min<std::size_t>(s.size(), 1 + rng() % 30000);
        std::size_t len = std::min<std::size_t>(back, 4 + rng() % 200);
        s.append(s, s.size() - back, len);
        break;
      }
      default:
        s.append(rng() % 64, static_cast<char>(rng()));
    }
  }
  s.resize(n);
  return s;
}

}  // namespace

// An argument ("sha", "crc" or "inflate") runs only the matching parts.
int main(int argc, char** argv) {
  std::string only = argc > 1 ? argv[1] : "";
  auto wanted = [&](const char* part) { return only.empty() || only == part; };
  const std::size_t kDigestBytes = std::size_t{256} << 20;
  // Stays empty when neither digest nor checksum is wanted, which also skips the fill loop.
  std::string data(wanted("sha") || wanted("crc") ? kDigestBytes : 0, '\0');
  std::mt19937_64 rng(1);
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    std::uint64_t r = rng();
    std::memcpy(data.data() + i, &r, 8);
  }
  // Large enough for a SHA-512 digest, the longest written here. The exit code reads its first
  // byte, so the compiler cannot drop the digest work as unused.
  unsigned char sink[64];
  const double mib = 256;
  if (wanted("sha")) compare("SHA-256 (256 MiB)", mib,
          [&] {
            tlv::upd::Sha256State s;
            // Feeds the state in 256 slices of 1 MiB, while the peer gets the data in one call.
            for (std::size_t at = 0; at < data.size(); at += 1 << 20) {
              tlv::upd::sha256_update(s, std::string_view(data).substr(at, 1 << 20));
            }
            sink[0] ^= tlv::upd::sha256_finish(s)[0];
          },
          [&] { SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sink); },
          "libcrypto", 5);
  if (wanted("sha")) compare("SHA-512 (256 MiB)", mib, [&] { sink[0] ^= tlv::upd::sha512(data)[0]; },
          [&] { SHA512(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sink); },
          "libcrypto", 5);
  if (wanted("crc")) compare("CRC-32 (256 MiB)", mib, [&] { sink[0] ^= static_cast<unsigned char>(tlv::upd::crc32(data)); },
          [&] {
            sink[0] ^= static_cast<unsigned char>(
                crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
          },
          "zlib", 5);
  data.clear();
  // clear alone keeps the capacity; this asks for the 256 MiB back before the inflate part
  // allocates its own buffers.
  data.shrink_to_fit();

  if (!wanted("inflate")) return 0;
  const std::size_t kPlain = std::size_t{100} << 20;
  std::string plain = package_like(kPlain);
  z_stream z{};
  // The negative window size means a raw DEFLATE stream with a 32 KiB window and no zlib header or
  // checksum, the form ZIP entries hold. The peer's inflateInit2 must use the same value.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so the single Z_FINISH call below can complete the stream.
  std::string packed(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(plain.data());
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  std::printf("archive entry: %zu MiB -> %.1f MiB deflated (level 6)\n", kPlain >> 20,
              static_cast<double>(packed.size()) / (1 << 20));
  bool same = true;
  std::string last;
  compare("inflate (100 MiB out)", 100,
          [&] {
            auto out = tlv::upd::inflate(packed, plain.size());
            // Any failed run turns the flag off for good; both sides write to it.
            same = same && out && out->size() == plain.size();
            if (out) last = std::move(*out);
          },
          [&] {
            // A fresh buffer per run, as the decoder makes one per entry.
            std::unique_ptr<char[]> fresh(new char[plain.size()]);
            z_stream d{};
            inflateInit2(&d, -15);
            d.next_in = reinterpret_cast<Bytef*>(packed.data());
            d.avail_in = static_cast<uInt>(packed.size());
            d.next_out = reinterpret_cast<Bytef*>(fresh.get());
            d.avail_out = static_cast<uInt>(plain.size());
            inflate(&d, Z_FINISH);
            inflateEnd(&d);
            // Checks the size and the first 64 bytes, as a full comparison here would be part of
            // the measured time.
            same = same && d.total_out == plain.size() && std::memcmp(fresh.get(), plain.data(), 64) == 0;
          },
          "zlib", 5);
  // The full comparison of our last output runs outside the timing.
  same = same && last == plain;
  std::printf("inflate output %s\n", same ? "identical" : "DIFFERS");
  // 0 when the inflate outputs passed, otherwise 1 or 2; the test of sink exists to make its value
  // count.
  return sink[0] == 0x5a && !same ? 2 : (same ? 0 : 1);
}
