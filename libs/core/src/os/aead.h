#pragma once
// ChaCha20-Poly1305 authenticated encryption (the IETF construction with a
// 96-bit nonce and a 128-bit tag). Used by the POSIX stand-in of data
// protection; portable and the same on both targets.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tlv::os {

using AeadKey = std::array<std::uint8_t, 32>;
using AeadNonce = std::array<std::uint8_t, 12>;
inline constexpr std::size_t kAeadTagSize = 16;

// Ciphertext followed by the 16-byte tag.
std::string aead_seal(const AeadKey& key, const AeadNonce& nonce, std::string_view aad,
                      std::string_view plain);
// The plaintext, or absent when the tag does not match (wrong key, nonce,
// associated data, or any changed byte).
std::optional<std::string> aead_open(const AeadKey& key, const AeadNonce& nonce,
                                     std::string_view aad, std::string_view sealed);

// The raw pieces, exposed for known-answer checks.
void chacha20_xor(const AeadKey& key, const AeadNonce& nonce, std::uint32_t counter,
                  std::uint8_t* data, std::size_t size);
std::array<std::uint8_t, 16> poly1305(const std::array<std::uint8_t, 32>& one_time_key,
                                      std::string_view message);

}  // namespace tlv::os
