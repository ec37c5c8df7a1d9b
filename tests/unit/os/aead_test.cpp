/*
 * Tests the ChaCha20-Poly1305 code against published answers, against altered input and at lengths
 * around its block sizes. Vector supplies the key, nonce, associated data and text that the
 * sealing tests start from. Sealed output is the ciphertext with a 16-byte tag at the end, and the
 * checks cut it up on that basis. Opening gives the plaintext back only if key, nonce, associated
 * data and every sealed byte match.
 */
#include "os/aead.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tlv::os;

// The loop variable is unsigned because a signed char above 0x7f would give a negative index. Byte
// 0xd3 gives "d3".
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes)
    out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
  return out;
}

// Takes digits in pairs, so "5051" gives "PQ"; an odd last digit is ignored.
std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Published known answer of the IETF ChaCha20-Poly1305 construction.
struct Vector {
  AeadKey key;
  AeadNonce nonce{0x07, 0, 0, 0, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  std::string aad = unhex("50515253c0c1c2c3c4c5c6c7");
  std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  Vector() {
    // Key bytes run from 0x80 to 0x9f.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  }
};

TEST(Aead, KnownAnswer) {
  Vector v;
  const std::string sealed = aead_seal(v.key, v.nonce, v.aad, v.plain);
  ASSERT_EQ(sealed.size(), v.plain.size() + 16);
  EXPECT_EQ(hex(sealed.substr(0, 16)), "d31a8d34648e60db7b86afbc53ef7ec2");
  // The tag depends on the whole ciphertext, so it also covers the bytes not compared here.
  EXPECT_EQ(hex(sealed.substr(sealed.size() - 16)), "1ae10b594f09e26a7e902ecbd0600691");
  EXPECT_EQ(aead_open(v.key, v.nonce, v.aad, sealed), v.plain);
}

// Tests the authenticator alone, which helps to place a failure of KnownAnswer. The 34-byte
// message is two full 16-byte blocks and a tail of 2.
TEST(Aead, Poly1305KnownAnswer) {
  std::array<std::uint8_t, 32> key;
  const std::string k = unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  std::copy(k.begin(), k.end(), key.begin());
  const auto tag = poly1305(key, "Cryptographic Forum Research Group");
  EXPECT_EQ(hex(std::string_view(reinterpret_cast<const char*>(tag.data()), 16)),
            "a8061dc1305136c6c22b8baf0c0127a9");
}

TEST(Aead, AnyChangeIsRefused) {
  Vector v;
  const std::string sealed = aead_seal(v.key, v.nonce, v.aad, v.plain);
  // Flips one bit in each byte in turn, through the ciphertext and on into the tag.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    std::string bad = sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    EXPECT_FALSE(aead_open(v.key, v.nonce, v.aad, bad)) << "byte " << i;
  }
  AeadKey other = v.key;
  other[31] ^= 0x80;
  EXPECT_FALSE(aead_open(other, v.nonce, v.aad, sealed));
  AeadNonce nonce = v.nonce;
  nonce[0] ^= 1;
  EXPECT_FALSE(aead_open(v.key, nonce, v.aad, sealed));
  EXPECT_FALSE(aead_open(v.key, v.nonce, "other", sealed));
  EXPECT_FALSE(aead_open(v.key, v.nonce, v.aad, sealed.substr(0, sealed.size() - 1)));
  // Shorter than a tag, so it must be refused before any tag is read from it.
  EXPECT_FALSE(aead_open(v.key, v.nonce, v.aad, ""));
}

TEST(Aead, EmptyAndBlockEdgeLengths) {
  Vector v;
  // Lengths on either side of 16, the Poly1305 block, and 64, the ChaCha20 block. Zero gives a
  // sealed text that is only the tag.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u}) {
    std::string plain(n, 'x');
    const std::string sealed = aead_seal(v.key, v.nonce, "", plain);
    EXPECT_EQ(sealed.size(), n + 16);
    EXPECT_EQ(aead_open(v.key, v.nonce, "", sealed), plain) << n;
  }
}

}  // namespace
