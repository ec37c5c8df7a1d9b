/*
 * Checks an Ed25519 signature by building up from arithmetic modulo p, through curve points, to
 * the final equation. Field values travel as five 51-bit limbs that may run slightly over between
 * operations; fe_reduce gives the unique form wherever bytes, equality or parity matter.
 * ed25519_verify decodes the key and R, bounds S, hashes R, key and message into k, then compares
 * the encodings of [S]B and R + [k]A. The curve constants are shared state, computed on first use,
 * so ed_curve_constants must not call anything that reaches constants() itself.
 */
#include "upd/ed25519.h"

#include "upd/sha.h"

namespace tlv::upd {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
constexpr u64 kMask = (u64{1} << 51) - 1;

// Exponents as four little-endian 64-bit words.
using Exponent = std::array<u64, 4>;
// p - 2 = 2^255 - 21, hence the low byte 0xeb. Raising to it inverts a nonzero element (Fermat)
// and maps zero to zero.
constexpr Exponent kPMinus2 = {0xffffffffffffffeb, ~u64{0}, ~u64{0}, 0x7fffffffffffffff};
// (p + 3) / 8 = 2^252 - 2, the candidate square root exponent for a prime that is 5 modulo 8.
constexpr Exponent kPPlus3Over8 = {0xfffffffffffffffe, ~u64{0}, ~u64{0}, 0x0fffffffffffffff};
constexpr Exponent kPMinus1Over4 = {0xfffffffffffffffb, ~u64{0}, ~u64{0}, 0x1fffffffffffffff};

// The group order L, least significant word first.
constexpr std::array<u64, 4> kL = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};

FieldElement fe_small(u64 n) {
  FieldElement r;
  r.v[0] = n;
  return r;
}

// One carry pass. What leaves limb 4 weighs 2^255, which is 19 modulo p, so it returns to limb 0
// times 19. Limb 0 is not masked again and may end slightly above 51 bits.
void fe_carry(FieldElement& h) {
  for (int i = 0; i < 4; ++i) {
    h.v[i + 1] += h.v[i] >> 51;
    h.v[i] &= kMask;
  }
  h.v[0] += 19 * (h.v[4] >> 51);
  h.v[4] &= kMask;
}

FieldElement fe_add(const FieldElement& a, const FieldElement& b) {
  FieldElement r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  fe_carry(r);
  return r;
}

// a - b with 4p added first, so that no limb goes negative even when b
// carries a few bits above 51.
FieldElement fe_sub(const FieldElement& a, const FieldElement& b) {
  FieldElement r;
  // The limbs of 4p are 2^53 - 76 and four times 2^53 - 4; a limb of b above these would wrap
  // around.
  r.v[0] = a.v[0] + 4 * ((u64{1} << 51) - 19) - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + 4 * kMask - b.v[i];
  fe_carry(r);
  return r;
}

FieldElement fe_neg(const FieldElement& a) { return fe_sub(fe_small(0), a); }

// Fully reduced: every limb below 2^51 and the value below p.
FieldElement fe_reduce(const FieldElement& a) {
  FieldElement h = a;
  // Two passes bring the limbs below 2^51, so the value is under 2^255 and at most one p remains
  // to be subtracted.
  fe_carry(h);
  fe_carry(h);
  // q becomes 1 exactly when h + 19 reaches 2^255, that is when h >= p. Adding 19q and dropping
  // bit 255 then subtracts p: for h = p, limb 0 becomes 2^51, the carry ripples through the others
  // and the result is 0.
  u64 q = (h.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (h.v[i] + q) >> 51;
  h.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    h.v[i + 1] += h.v[i] >> 51;
    h.v[i] &= kMask;
  }
  h.v[4] &= kMask;
  return h;
}

FieldElement fe_from_bytes(const std::uint8_t* s) {
  auto load64 = [&](int at) {
    u64 r = 0;
    for (int i = 7; i >= 0; --i) r = (r << 8) | s[at + i];
    return r;
  };
  FieldElement h;
  h.v[0] = load64(0) & kMask;
  // Limb i starts at bit 51i: bit 51 is bit 3 of byte 6, bit 102 is bit 6 of byte 12.
  h.v[1] = (load64(6) >> 3) & kMask;
  h.v[2] = (load64(12) >> 6) & kMask;
  h.v[3] = (load64(19) >> 1) & kMask;
  // Bit 204 is reached from byte 24 with a shift of 12, so the eight-byte load ends at byte 31.
  // The mask drops bit 255, the sign of x.
  h.v[4] = (load64(24) >> 12) & kMask;
  return h;
}

// Square-and-multiply from the top bit down; leading zero bits merely square 1.
FieldElement fe_pow(const FieldElement& a, const Exponent& e) {
  FieldElement r = fe_small(1);
  for (int bit = 255; bit >= 0; --bit) {
    r = fe_mul(r, r);
    if ((e[bit / 64] >> (bit % 64)) & 1) r = fe_mul(r, a);
  }
  return r;
}

bool fe_is_zero(const FieldElement& a) { return fe_equal(a, fe_small(0)); }

struct CurveConstants {
  FieldElement d;
  FieldElement sqrt_m1;
  EdPoint base;
};

// Solves the curve equation for x^2 = (y^2 - 1) / (d*y^2 + 1) and returns the root whose lowest
// bit is `sign`, or nothing if there is none. The constants come in as parameters because this
// also runs while they are being computed.
std::optional<FieldElement> ed_x_recover(const FieldElement& y, int sign,
                                         const FieldElement& d, const FieldElement& sqrt_m1) {
  FieldElement yy = fe_mul(y, y);
  FieldElement u = fe_sub(yy, fe_small(1));
  FieldElement v = fe_add(fe_mul(d, yy), fe_small(1));
  FieldElement x2 = fe_mul(u, fe_pow(v, kPMinus2));
  if (fe_is_zero(x2)) {
    // Zero is its own negative, so no x = 0 with an odd lowest bit exists.
    if (sign) return std::nullopt;
    return fe_small(0);
  }
  FieldElement x = fe_pow(x2, kPPlus3Over8);
  // If x2 is a square, the candidate squares to x2 or -x2; multiplying by the root of -1 mends the
  // second case. A non-square fails the next check.
  if (!fe_equal(fe_mul(x, x), x2)) x = fe_mul(x, sqrt_m1);
  if (!fe_equal(fe_mul(x, x), x2)) return std::nullopt;
  // Parity means something only after full reduction. As p is odd, x and p - x differ in it.
  if (static_cast<int>(fe_reduce(x).v[0] & 1) != sign) x = fe_neg(x);
  return x;
}

CurveConstants ed_curve_constants() {
  CurveConstants c;
  c.d = fe_neg(fe_mul(fe_small(121665), fe_pow(fe_small(121666), kPMinus2)));
  c.sqrt_m1 = fe_pow(fe_small(2), kPMinus1Over4);
  FieldElement y = fe_mul(fe_small(4), fe_pow(fe_small(5), kPMinus2));
  // Needs d and sqrt_m1 already set. The dereference relies on y = 4/5 belonging to a curve point;
  // sign 0 picks the even x.
  FieldElement x = *ed_x_recover(y, 0, c.d, c.sqrt_m1);
  c.base = EdPoint{x, y, fe_small(1), fe_mul(x, y)};
  return c;
}

// Computed once, on first use; concurrent first users wait for it.
const CurveConstants& constants() {
  static const CurveConstants c = ed_curve_constants();
  return c;
}

using Scalar = std::array<u64, 4>;  // least significant word first

Scalar scalar_from_bytes(const std::uint8_t* s) {
  Scalar r{};
  for (int i = 0; i < 32; ++i) r[i / 8] |= u64{s[i]} << (8 * (i % 8));
  return r;
}

bool scalar_at_least_l(const Scalar& s) {
  for (int i = 3; i >= 0; --i) {
    if (s[i] != kL[i]) return s[i] > kL[i];
  }
  return true;
}

// A 64-byte little-endian number modulo L, by bitwise long division.
std::array<std::uint8_t, 32> reduce_mod_l(const Sha512Digest& digest) {
  // r stays below L between steps, so 2r + 1 is below 2L: it fits the four words, and one
  // subtraction is enough.
  Scalar r{};
  for (int bit = 511; bit >= 0; --bit) {
    u64 in = (digest[bit / 8] >> (bit % 8)) & 1;
    for (int i = 3; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 63);
    r[0] = (r[0] << 1) | in;
    if (scalar_at_least_l(r)) {
      u64 borrow = 0;
      for (int i = 0; i < 4; ++i) {
        u128 diff = u128{r[i]} - kL[i] - borrow;
        r[i] = static_cast<u64>(diff);
        // A negative difference wraps in 128 bits and sets bit 64: 0 - 1 leaves a word of all ones
        // and a borrow of 1.
        borrow = static_cast<u64>(diff >> 64) & 1;
      }
    }
  }
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(r[i / 8] >> (8 * (i % 8)));
  return out;
}

}  // namespace

// Schoolbook product. Terms whose limb indices add up to 5 or more pass 2^255 and fold back times
// 19: a1*b4 lands in r0 as 19*a1*b4. Inputs should be carried results, as fe_add, fe_sub and
// fe_mul return them.
FieldElement fe_mul(const FieldElement& a, const FieldElement& b) {
  const u64 a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3], a4 = a.v[4];
  const u64 b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3], b4 = b.v[4];
  const u64 b1_19 = 19 * b1, b2_19 = 19 * b2, b3_19 = 19 * b3, b4_19 = 19 * b4;
  u128 r0 = u128{a0} * b0 + u128{a1} * b4_19 + u128{a2} * b3_19 + u128{a3} * b2_19 + u128{a4} * b1_19;
  u128 r1 = u128{a0} * b1 + u128{a1} * b0 + u128{a2} * b4_19 + u128{a3} * b3_19 + u128{a4} * b2_19;
  u128 r2 = u128{a0} * b2 + u128{a1} * b1 + u128{a2} * b0 + u128{a3} * b4_19 + u128{a4} * b3_19;
  u128 r3 = u128{a0} * b3 + u128{a1} * b2 + u128{a2} * b1 + u128{a3} * b0 + u128{a4} * b4_19;
  u128 r4 = u128{a0} * b4 + u128{a1} * b3 + u128{a2} * b2 + u128{a3} * b1 + u128{a4} * b0;
  r1 += static_cast<u64>(r0 >> 51);
  r2 += static_cast<u64>(r1 >> 51);
  r3 += static_cast<u64>(r2 >> 51);
  r4 += static_cast<u64>(r3 >> 51);
  FieldElement h;
  h.v[0] = (static_cast<u64>(r0) & kMask) + 19 * static_cast<u64>(r4 >> 51);
  h.v[1] = static_cast<u64>(r1) & kMask;
  h.v[2] = static_cast<u64>(r2) & kMask;
  h.v[3] = static_cast<u64>(r3) & kMask;
  h.v[4] = static_cast<u64>(r4) & kMask;
  // Limb 1 may stay slightly above 51 bits, which the other operations tolerate.
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kMask;
  return h;
}

std::array<std::uint8_t, 32> fe_bytes(const FieldElement& a) {
  FieldElement h = fe_reduce(a);
  std::array<std::uint8_t, 32> out{};
  int bit = 0;
  for (int limb = 0; limb < 5; ++limb, bit += 51) {
    for (int k = 0; k < 51; ++k) {
      if ((h.v[limb] >> k) & 1) out[(bit + k) / 8] |= static_cast<std::uint8_t>(1 << ((bit + k) % 8));
    }
  }
  return out;
}

// Compares canonical bytes, since one value can have several limb forms.
bool fe_equal(const FieldElement& a, const FieldElement& b) { return fe_bytes(a) == fe_bytes(b); }

std::optional<EdPoint> ed_point_decode(const std::uint8_t* s) {
  // y >= p: the top byte (sign bit aside) 0x7f, bytes 1..30 0xff, byte 0 >= 0xed.
  bool all_ff = true;
  for (int i = 1; i <= 30; ++i) all_ff = all_ff && s[i] == 0xff;
  // p itself starts with 0xed and is refused; p - 1 starts with 0xec and passes.
  if ((s[31] & 0x7f) == 0x7f && all_ff && s[0] >= 0xed) return std::nullopt;
  const CurveConstants& c = constants();
  int sign = s[31] >> 7;
  FieldElement y = fe_from_bytes(s);
  auto x = ed_x_recover(y, sign, c.d, c.sqrt_m1);
  if (!x) return std::nullopt;
  return EdPoint{*x, y, fe_small(1), fe_mul(*x, y)};
}

// Dividing by Z gives equal points equal bytes, whatever their coordinates. Bit 255 of y is free
// and takes the parity of x.
std::array<std::uint8_t, 32> ed_point_encode(const EdPoint& p) {
  FieldElement zi = fe_pow(p.z, kPMinus2);
  FieldElement x = fe_reduce(fe_mul(p.x, zi));
  std::array<std::uint8_t, 32> out = fe_bytes(fe_mul(p.y, zi));
  out[31] |= static_cast<std::uint8_t>((x.v[0] & 1) << 7);
  return out;
}

// This formula is complete on the curve: it also holds for doubling and for the neutral point, so
// ed_scalar_mul needs no special cases.
EdPoint ed_point_add(const EdPoint& p, const EdPoint& q) {
  const FieldElement& d = constants().d;
  FieldElement a = fe_mul(fe_sub(p.y, p.x), fe_sub(q.y, q.x));
  FieldElement b = fe_mul(fe_add(p.y, p.x), fe_add(q.y, q.x));
  FieldElement c = fe_mul(fe_mul(fe_add(p.t, p.t), q.t), d);
  FieldElement dd = fe_mul(fe_add(p.z, p.z), q.z);
  FieldElement e = fe_sub(b, a);
  FieldElement f = fe_sub(dd, c);
  FieldElement g = fe_add(dd, c);
  FieldElement h = fe_add(b, a);
  return EdPoint{fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

// Double-and-add from the lowest bit, with addend = 2^bit * P: scalar 5 adds P and 4P to the
// neutral point (0, 1).
EdPoint ed_scalar_mul(const EdPoint& p, const std::uint8_t* scalar) {
  EdPoint acc{fe_small(0), fe_small(1), fe_small(1), fe_small(0)};
  EdPoint addend = p;
  for (int bit = 0; bit < 256; ++bit) {
    if ((scalar[bit / 8] >> (bit % 8)) & 1) acc = ed_point_add(acc, addend);
    addend = ed_point_add(addend, addend);
  }
  return acc;
}

const EdPoint& ed_base_point() { return constants().base; }

bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature) {
  // Must come first: the decoders read 32 bytes without knowing any length.
  if (signature.size() != 64 || public_key.size() != 32) return false;
  auto* sig = reinterpret_cast<const std::uint8_t*>(signature.data());
  auto* key = reinterpret_cast<const std::uint8_t*>(public_key.data());
  std::optional<EdPoint> a = ed_point_decode(key);
  std::optional<EdPoint> r = ed_point_decode(sig);
  if (!a || !r) return false;
  // [L]B is the neutral point, so S + L would satisfy the same equation; requiring S < L leaves
  // one accepted form.
  if (scalar_at_least_l(scalar_from_bytes(sig + 32))) return false;
  std::string hashed;
  hashed.reserve(64 + message.size());
  // The hash covers the bytes as received, in the order R, key, message; another order gives a
  // different k.
  hashed.append(signature.substr(0, 32));
  hashed.append(public_key);
  hashed.append(message);
  std::array<std::uint8_t, 32> k = reduce_mod_l(sha512(hashed));
  EdPoint sb = ed_scalar_mul(ed_base_point(), sig + 32);
  EdPoint rka = ed_point_add(*r, ed_scalar_mul(*a, k.data()));
  return ed_point_encode(sb) == ed_point_encode(rka);
}

}  // namespace tlv::upd
