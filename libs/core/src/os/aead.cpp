/*
 * Encrypts with ChaCha20 and authenticates the ciphertext with Poly1305. Sealing and opening both
 * take a one-time MAC key from keystream block 0 and start the data at block 1, so the two never
 * share keystream. Sealing encrypts first and tags the result; opening recomputes the tag and
 * decrypts only after it matches. Nothing is remembered between calls, so it is up to the caller
 * not to repeat a nonce under the same key.
 */
#include "os/aead.h"

#include <cstring>

namespace tlv::os {

namespace {

// Little-endian whatever the host's byte order, as both algorithms define their words.
std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

std::uint64_t load64(const std::uint8_t* p) {
  return std::uint64_t(load32(p)) | std::uint64_t(load32(p + 4)) << 32;
}

void store64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// c must stay within 1 to 31: a shift by 32 would be undefined.
std::uint32_t rotl(std::uint32_t v, int c) { return (v << c) | (v >> (32 - c)); }

void quarter(std::uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
}

void chacha20_block(const AeadKey& key, const AeadNonce& nonce, std::uint32_t counter,
                    std::uint8_t out[64]) {
  // Words 0 to 3 are ChaCha's fixed constants, 4 to 11 the key, 12 the block counter and 13 to 15
  // the nonce.
  std::uint32_t state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) state[4 + i] = load32(key.data() + 4 * i);
  state[12] = counter;
  for (int i = 0; i < 3; ++i) state[13 + i] = load32(nonce.data() + 4 * i);
  std::uint32_t x[16];
  std::memcpy(x, state, sizeof x);
  // Each pass is a column round and then a diagonal round, 20 rounds in all.
  for (int round = 0; round < 10; ++round) {
    quarter(x, 0, 4, 8, 12), quarter(x, 1, 5, 9, 13), quarter(x, 2, 6, 10, 14),
        quarter(x, 3, 7, 11, 15);
    quarter(x, 0, 5, 10, 15), quarter(x, 1, 6, 11, 12), quarter(x, 2, 7, 8, 13),
        quarter(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) {
    // Adding the input state back keeps the rounds from being run backwards to the key.
    const std::uint32_t v = x[i] + state[i];
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
}

// Poly1305 with three 44/44/42-bit limbs and 128-bit products.
struct Poly {
  // h is the running sum and r the multiplier, in limbs that weigh 2^0, 2^44 and 2^88. The pad is
  // the second half of the key and enters only in finish.
  std::uint64_t r0, r1, r2, s1, s2, h0 = 0, h1 = 0, h2 = 0, pad0, pad1;
  using u128 = unsigned __int128;
  static constexpr std::uint64_t m44 = (std::uint64_t(1) << 44) - 1;
  static constexpr std::uint64_t m42 = (std::uint64_t(1) << 42) - 1;

  explicit Poly(const std::uint8_t key[32]) {
    const std::uint64_t t0 = load64(key), t1 = load64(key + 8);
    // The masks split r into limbs and at the same time clear the bits that Poly1305 requires to
    // be zero.
    r0 = t0 & 0xffc0fffffffULL;
    r1 = ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffffULL;
    r2 = (t1 >> 24) & 0x00ffffffc0fULL;
    // Limb products such as h1 * r2 weigh 2^132, which is 4 * 5 = 20 modulo 2^130 - 5; the factor
    // is applied here once instead of in every block.
    s1 = r1 * (5 << 2);
    s2 = r2 * (5 << 2);
    pad0 = load64(key + 16);
    pad1 = load64(key + 24);
  }

  // hibit is the marker above a full block: 2^40 in the limb that weighs 2^88 is bit 128.
  void block(const std::uint8_t m[16], std::uint64_t hibit) {
    const std::uint64_t t0 = load64(m), t1 = load64(m + 8);
    h0 += t0 & m44;
    h1 += ((t0 >> 44) | (t1 << 20)) & m44;
    h2 += ((t1 >> 24) & m42) | hibit;
    const u128 d0 = u128(h0) * r0 + u128(h1) * s2 + u128(h2) * s1;
    u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s2;
    u128 d2 = u128(h0) * r2 + u128(h1) * r1 + u128(h2) * r0;
    std::uint64_t c = static_cast<std::uint64_t>(d0 >> 44);
    h0 = static_cast<std::uint64_t>(d0) & m44;
    d1 += c;
    c = static_cast<std::uint64_t>(d1 >> 44);
    h1 = static_cast<std::uint64_t>(d1) & m44;
    d2 += c;
    c = static_cast<std::uint64_t>(d2 >> 42);
    h2 = static_cast<std::uint64_t>(d2) & m42;
    // What overflows the top limb counts 2^130, which is 5 modulo the prime. h1 may end slightly
    // above 44 bits; finish settles that.
    h0 += c * 5;
    c = h0 >> 44;
    h0 &= m44;
    h1 += c;
  }

  // A short tail is closed at once, so a message may be split over calls only where each earlier
  // part is a multiple of 16 bytes.
  void update(std::string_view message) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(message.data());
    std::size_t n = message.size();
    for (; n >= 16; p += 16, n -= 16) block(p, std::uint64_t(1) << 40);
    if (n > 0) {
      std::uint8_t last[16] = {};
      std::memcpy(last, p, n);
      // The marker of a short block sits right after its data, at index 5 for a 5-byte tail, so
      // hibit is 0.
      last[n] = 1;
      block(last, 0);
    }
  }

  std::array<std::uint8_t, 16> finish() {
    std::uint64_t c = h1 >> 44;
    h1 &= m44, h2 += c;
    c = h2 >> 42, h2 &= m42, h0 += c * 5;
    c = h0 >> 44, h0 &= m44, h1 += c;
    c = h1 >> 44, h1 &= m44, h2 += c;
    c = h2 >> 42, h2 &= m42, h0 += c * 5;
    c = h0 >> 44, h0 &= m44, h1 += c;
    // h - p, taken when it does not go below zero (constant time).
    std::uint64_t g0 = h0 + 5;
    c = g0 >> 44, g0 &= m44;
    std::uint64_t g1 = h1 + c;
    c = g1 >> 44, g1 &= m44;
    std::uint64_t g2 = h2 + c - (std::uint64_t(1) << 42);
    // A negative h - p sets the top bit of g2, making c zero, which clears g and keeps h;
    // otherwise c is all ones and g replaces h.
    c = (g2 >> 63) - 1;
    g0 &= c, g1 &= c, g2 &= c;
    c = ~c;
    h0 = (h0 & c) | g0, h1 = (h1 & c) | g1, h2 = (h2 & c) | g2;
    h0 += pad0 & m44;
    c = h0 >> 44, h0 &= m44;
    h1 += (((pad0 >> 44) | (pad1 << 20)) & m44) + c;
    c = h1 >> 44, h1 &= m44;
    h2 += ((pad1 >> 24) & m42) + c;
    h2 &= m42;
    std::array<std::uint8_t, 16> tag;
    store64(tag.data(), h0 | (h1 << 44));
    // The shift drops the top two bits of h2, which reduces the sum modulo 2^128.
    store64(tag.data() + 8, (h1 >> 20) | (h2 << 24));
    return tag;
  }
};

std::string mac_input(std::string_view aad, std::string_view cipher) {
  // The outer remainder leaves aligned text alone: 20 bytes gain 12 zeros, 32 or 0 bytes gain
  // none.
  auto pad = [](std::string& s) { s.append((16 - s.size() % 16) % 16, '\0'); };
  std::string m(aad);
  pad(m);
  m.append(cipher);
  pad(m);
  std::uint8_t lens[16];
  // The lengths fix where the associated data ends; padding alone would let different pairs yield
  // the same input.
  store64(lens, aad.size());
  store64(lens + 8, cipher.size());
  m.append(reinterpret_cast<const char*>(lens), 16);
  return m;
}

std::array<std::uint8_t, 16> aead_tag(const AeadKey& key, const AeadNonce& nonce,
                                      std::string_view aad, std::string_view cipher) {
  std::uint8_t block0[64];
  chacha20_block(key, nonce, 0, block0);
  std::array<std::uint8_t, 32> otk;
  std::memcpy(otk.data(), block0, 32);
  auto tag = poly1305(otk, mac_input(aad, cipher));
  std::memset(block0, 0, sizeof block0);
  return tag;
}

}  // namespace

// Works in place, and the same call undoes itself. The counter has 32 bits, so a run must end
// before it wraps and repeats keystream.
void chacha20_xor(const AeadKey& key, const AeadNonce& nonce, std::uint32_t counter,
                  std::uint8_t* data, std::size_t size) {
  std::uint8_t stream[64];
  for (std::size_t off = 0; off < size; off += 64, ++counter) {
    chacha20_block(key, nonce, counter, stream);
    const std::size_t n = size - off < 64 ? size - off : 64;
    for (std::size_t i = 0; i < n; ++i) data[off + i] ^= stream[i];
  }
  std::memset(stream, 0, sizeof stream);
}

std::array<std::uint8_t, 16> poly1305(const std::array<std::uint8_t, 32>& one_time_key,
                                      std::string_view message) {
  Poly p(one_time_key.data());
  p.update(message);
  return p.finish();
}

std::string aead_seal(const AeadKey& key, const AeadNonce& nonce, std::string_view aad,
                      std::string_view plain) {
  std::string out(plain);
  chacha20_xor(key, nonce, 1, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  const auto tag = aead_tag(key, nonce, aad, out);
  out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  return out;
}

std::optional<std::string> aead_open(const AeadKey& key, const AeadNonce& nonce,
                                     std::string_view aad, std::string_view sealed) {
  // Exactly 16 bytes is valid input: an empty plaintext whose tag is still checked.
  if (sealed.size() < kAeadTagSize) return std::nullopt;
  const std::string_view cipher = sealed.substr(0, sealed.size() - kAeadTagSize);
  const auto* given = reinterpret_cast<const std::uint8_t*>(sealed.data() + cipher.size());
  const auto tag = aead_tag(key, nonce, aad, cipher);
  std::uint8_t diff = 0;  // compared in constant time
  for (std::size_t i = 0; i < kAeadTagSize; ++i) diff |= tag[i] ^ given[i];
  if (diff != 0) return std::nullopt;
  std::string out(cipher);
  chacha20_xor(key, nonce, 1, reinterpret_cast<std::uint8_t*>(out.data()), out.size());
  return out;
}

}  // namespace tlv::os
