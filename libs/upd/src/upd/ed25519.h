#pragma once
// Ed25519 signature verification (RFC 8032), cofactorless, refusing
// non-canonical encodings of y and of S.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tlv::upd {

// True only for a 32-byte public key, a 64-byte signature and a holding
// equation [S]B = R + [k]A. Every refusal is a plain false.
bool ed25519_verify(std::string_view public_key, std::string_view message,
                    std::string_view signature);

// The pieces below are exposed for tests.

// An integer modulo p = 2^255 - 19 in five limbs of nominally 51 bits.
struct FieldElement {
  std::array<std::uint64_t, 5> v{};
};

// A curve point in extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z.
struct EdPoint {
  FieldElement x, y, z, t;
};

FieldElement fe_mul(const FieldElement& a, const FieldElement& b);
bool fe_equal(const FieldElement& a, const FieldElement& b);
std::array<std::uint8_t, 32> fe_bytes(const FieldElement& a);

std::optional<EdPoint> ed_point_decode(const std::uint8_t* bytes32);
std::array<std::uint8_t, 32> ed_point_encode(const EdPoint& p);
EdPoint ed_point_add(const EdPoint& p, const EdPoint& q);
// [scalar]P, scalar as 32 little-endian bytes.
EdPoint ed_scalar_mul(const EdPoint& p, const std::uint8_t* scalar32);
// The base point B.
const EdPoint& ed_base_point();

}  // namespace tlv::upd
