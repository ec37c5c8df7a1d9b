#pragma once
// SHA-256 (streaming) and SHA-512 (one shot), FIPS 180-4.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tlv::upd {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;

// A fresh state is the initial one; it belongs to one caller and one thread.
struct Sha256State {
  std::array<std::uint8_t, 64> pending{};
  std::size_t pending_len = 0;  // always below 64 between calls
  std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::uint64_t count = 0;  // bytes absorbed, modulo 2^64
};

// Compresses one 64-byte block into the chaining words.
void sha256_block(std::array<std::uint32_t, 8>& h, const std::uint8_t* block);
// Absorbs any number of bytes; any split of a message gives the same digest.
void sha256_update(Sha256State& state, std::string_view bytes);
// Pads and returns the digest; the state is spent (it is reset to a fresh one).
Sha256Digest sha256_finish(Sha256State& state);
Sha256Digest sha256(std::string_view bytes);

Sha512Digest sha512(std::string_view bytes);

// Lower-case hex text of a digest or any bytes.
std::string hex_text(std::string_view bytes);
template <std::size_t N>
std::string hex_text(const std::array<std::uint8_t, N>& bytes) {
  return hex_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

}  // namespace tlv::upd
