/*
 * Computes SHA-512 of a message held whole in memory. sha512 starts from the fixed initial words,
 * runs sha512_block over the complete 128-byte blocks in place, then over one or two padded blocks
 * built in a local buffer, and writes the resulting words out big-endian. Each block continues
 * from the words the previous one left, so blocks must go in message order. Nothing survives
 * between calls, and the only data they share is constant.
 */
#include <bit>

#include "upd/sha.h"

namespace tlv::upd {

namespace {

constexpr std::uint64_t kK[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// Shifting bytes in one at a time makes the first the most significant, whatever the machine's
// byte order or the pointer's alignment.
inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline std::uint64_t big_s0(std::uint64_t x) { return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39); }
inline std::uint64_t big_s1(std::uint64_t x) { return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41); }
// The small functions end in a plain shift, which drops bits, where the big ones rotate;
// exchanging the two would change the digest.
inline std::uint64_t small_s0(std::uint64_t x) { return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7); }
inline std::uint64_t small_s1(std::uint64_t x) { return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6); }

// One round; the eight working variables are renamed by the caller instead
// of being moved, so eight rounds in a row leave them in place.
#define TLV_SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                       \
  do {                                                                                    \
    if ((i) >= 16) {                                                                      \
      w[(i) & 15] += small_s1(w[((i) - 2) & 15]) + w[((i) - 7) & 15] +                     \
                     small_s0(w[((i) - 15) & 15]);                                        \
    }                                                                                     \
    std::uint64_t t1 = h + big_s1(e) + (g ^ (e & (f ^ g))) + kK[i] + w[(i) & 15];          \
    d += t1;                                                                              \
    h = t1 + big_s0(a) + ((a & b) | (c & (a | b)));                                       \
  } while (false)

void sha512_block(std::array<std::uint64_t, 8>& h, const std::uint8_t* block) {
  // Only the latest sixteen schedule words are kept. Slot i & 15 holds word i - 16 until the round
  // macro adds the other three terms into it: for round 16, slot 0 gains terms from slots 14, 9
  // and 1.
  std::uint64_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = load_be64(block + 8 * i);
  std::uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
#pragma GCC unroll 10
  // Ten passes of eight rounds. The macro extends the schedule just before using each word, so
  // rounds cannot be reordered: round 18 reads word 16, made two rounds earlier.
  for (int i = 0; i < 80; i += 8) {
    TLV_SHA512_ROUND(a, b, c, d, e, f, g, hh, i);
    // The variable passed as h in one round receives the new a, and the one passed as d becomes
    // the new e, hence hh comes first here and d stands in fifth place.
    TLV_SHA512_ROUND(hh, a, b, c, d, e, f, g, i + 1);
    TLV_SHA512_ROUND(g, hh, a, b, c, d, e, f, i + 2);
    TLV_SHA512_ROUND(f, g, hh, a, b, c, d, e, i + 3);
    TLV_SHA512_ROUND(e, f, g, hh, a, b, c, d, i + 4);
    TLV_SHA512_ROUND(d, e, f, g, hh, a, b, c, i + 5);
    TLV_SHA512_ROUND(c, d, e, f, g, hh, a, b, i + 6);
    TLV_SHA512_ROUND(b, c, d, e, f, g, hh, a, i + 7);
  }
  // The names are back in their starting places after 80 rounds, so each is added to its own
  // incoming word, wrapping modulo 2^64.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

#undef TLV_SHA512_ROUND

}  // namespace

Sha512Digest sha512(std::string_view bytes) {
  std::array<std::uint64_t, 8> h{0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                 0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
  auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t n = bytes.size();
  // For 300 bytes, whole is 256 and the remaining 44 go to the tail.
  std::size_t whole = n - n % 128;
  // Whole blocks straight from the input; only the tail is copied for padding.
  for (std::size_t i = 0; i < whole; i += 128) sha512_block(h, in + i);
  // Zero filling supplies the padding between the 0x80 marker and the length.
  std::uint8_t tail[256] = {};
  std::size_t rest = n - whole;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = in[whole + i];
  tail[rest] = 0x80;
  // The marker and a 16-byte length must fit behind the rest: 111 + 1 + 16 is exactly 128, while
  // 112 needs a second block.
  std::size_t tail_len = rest < 112 ? 128 : 256;
  // The length is a 128-bit count of bits. Multiplying by 8 pushes the top three bits of n out of
  // lo, and hi catches them; for 300 bytes hi is 0 and lo is 2400.
  std::uint64_t hi = static_cast<std::uint64_t>(n) >> 61;
  std::uint64_t lo = static_cast<std::uint64_t>(n) << 3;
  for (int i = 0; i < 8; ++i) {
    tail[tail_len - 16 + i] = static_cast<std::uint8_t>(hi >> (56 - 8 * i));
    tail[tail_len - 8 + i] = static_cast<std::uint8_t>(lo >> (56 - 8 * i));
  }
  // Runs at least once, so an empty message is still hashed as one block of padding.
  for (std::size_t i = 0; i < tail_len; i += 128) sha512_block(h, tail + i);
  Sha512Digest out;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(h[i] >> (56 - 8 * j));
  }
  return out;
}

}  // namespace tlv::upd
