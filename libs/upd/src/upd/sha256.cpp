/*
 * Computes SHA-256 over input that may arrive in pieces. sha256_update completes a partly filled
 * 64-byte buffer first, then hands whole blocks straight from the input to the accelerated routine
 * or, if that declines, to sha256_block, and keeps the remainder for the next call. sha256_finish
 * sends its padding down the same path, writes out the chaining words and resets the state, so a
 * message is any number of updates followed by one finish.
 */
#include <bit>
#include <cstring>

#include "upd/sha.h"
#include "upd/sha256_accel.h"

namespace tlv::upd {

namespace {

// The accelerated routine has its own copy of these values. Both must stay equal, because one
// message can mix the two paths: buffered blocks always go through sha256_block.
constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline std::uint32_t load_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline std::uint32_t big_s0(std::uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
inline std::uint32_t big_s1(std::uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
inline std::uint32_t small_s0(std::uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
inline std::uint32_t small_s1(std::uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }

// One round; the eight working variables are renamed by the caller instead
// of being moved, so eight rounds in a row leave them in place.
#define TLV_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                   \
  do {                                                                                \
    std::uint32_t t1 = h + big_s1(e) + ((e & f) ^ (~e & g)) + kK[i] + w[(i) & 15];     \
    d += t1;                                                                          \
    h = t1 + big_s0(a) + ((a & b) ^ (a & c) ^ (b & c));                               \
  } while (false)

}  // namespace

void sha256_block(std::array<std::uint32_t, 8>& h, const std::uint8_t* block) {
  // Sixteen words act as a ring for the 64-word schedule. Slot j & 15 still holds word j - 16 when
  // word j is added into it: word 16 goes into slot 0 and reads slots 14, 9 and 1.
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 8) {
    if (i >= 16) {
      // The order must ascend, since word j needs word j - 2, which this same loop may have just
      // produced.
      for (int j = i; j < i + 8; ++j) {
        w[j & 15] += small_s1(w[(j - 2) & 15]) + w[(j - 7) & 15] + small_s0(w[(j - 15) & 15]);
      }
    }
    TLV_SHA256_ROUND(a, b, c, d, e, f, g, hh, i);
    TLV_SHA256_ROUND(hh, a, b, c, d, e, f, g, i + 1);
    TLV_SHA256_ROUND(g, hh, a, b, c, d, e, f, i + 2);
    TLV_SHA256_ROUND(f, g, hh, a, b, c, d, e, i + 3);
    TLV_SHA256_ROUND(e, f, g, hh, a, b, c, d, i + 4);
    TLV_SHA256_ROUND(d, e, f, g, hh, a, b, c, i + 5);
    TLV_SHA256_ROUND(c, d, e, f, g, hh, a, b, i + 6);
    TLV_SHA256_ROUND(b, c, d, e, f, g, hh, a, i + 7);
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

void sha256_update(Sha256State& state, std::string_view bytes) {
  state.count += bytes.size();
  auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t left = bytes.size();
  if (state.pending_len > 0) {
    // With 60 bytes pending and 10 arriving, 4 complete the block and 6 go on below; with only 3
    // arriving, 63 stay pending and the call returns.
    std::size_t take = std::min(left, 64 - state.pending_len);
    std::memcpy(state.pending.data() + state.pending_len, in, take);
    state.pending_len += take;
    in += take;
    left -= take;
    if (state.pending_len < 64) return;
    sha256_block(state.h, state.pending.data());
    state.pending_len = 0;
  }
  std::size_t blocks = left / 64;
  // The accelerated call takes all the blocks or none, so the fallback loop starts from unchanged
  // chaining words.
  if (blocks > 0 && !sha256_blocks_accelerated(state.h, in, blocks)) {
    for (std::size_t i = 0; i < blocks; ++i) sha256_block(state.h, in + 64 * i);
  }
  in += 64 * blocks;
  left -= 64 * blocks;
  if (left > 0) std::memcpy(state.pending.data(), in, left);
  state.pending_len = left;
}

Sha256Digest sha256_finish(Sha256State& state) {
  // Taken before the padding is fed in, because that update raises count as well.
  std::uint64_t bits = state.count * 8;
  std::uint8_t pad[72] = {0x80};
  // Message, 0x80, zeros and the 8 length bytes must end on a block boundary. With 3 pending, 52
  // zeros give 3 + 1 + 52 + 8 = 64; with 60 pending, 59 zeros give 128. The most is 63 zeros, at
  // 56 pending, which fills all 72 bytes of pad.
  std::size_t zeros = (55 - state.pending_len + 64) % 64;
  std::size_t pad_len = 1 + zeros;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  sha256_update(state, std::string_view(reinterpret_cast<const char*>(pad), pad_len + 8));
  Sha256Digest out;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(state.h[i] >> (24 - 8 * j));
  }
  state = Sha256State{};
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256State state;
  sha256_update(state, bytes);
  return sha256_finish(state);
}

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps both table indexes within 0 to 15; byte 0xAF becomes "af".
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace tlv::upd
