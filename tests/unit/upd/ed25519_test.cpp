/*
 * Exercises signature verification and the point encoding beneath it with fixed inputs. Published
 * vectors must verify, and copies with one part altered must fail. The later tests build
 * signatures and keys by hand to separate the reasons for a refusal: wrong length, S out of range,
 * an encoding that is not canonical, or an equation that does not hold. Where the equation alone
 * would accept, the refusal shows that the encoding checks are doing their work.
 */
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "upd/ed25519.h"
#include "upd/sha.h"

namespace tlv::upd {
namespace {

using test::unhex;

// The key and signature are hex and pass through unhex at each use, while the message already
// holds raw bytes.
struct Vector {
  const char* name;
  const char* key;
  std::string message;
  const char* signature;
};

// Two hex digits make a byte, so this is 2046 digits. unhex drops an odd last digit without a
// word, which is why the decoded size is checked separately.
const char kMessage1023[] =
    "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1"
    "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
    "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
    "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
    "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
    "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
    "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
    "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
    "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
    "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
    "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
    "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
    "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
    "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
    "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
    "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
    "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
    "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
    "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
    "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
    "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
    "c60c905c15fc910840b94c00a0b9d0";

// RFC 8032 section 7.1.
const Vector kVectors[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46b"
     "d25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", unhex("72"),
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c"
     "387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", unhex("af82"),
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc659"
     "4a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024", "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     unhex(kMessage1023),
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b"
     "5e8fcd4f681e30a6ac00a9704a188a03"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     unhex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3"
           "feebbd454d4423643ce80e2a9ac94fa54ca49f"),
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e030"
     "3dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, PublishedVectorsVerify) {
  for (const Vector& v : kVectors) {
    EXPECT_TRUE(ed25519_verify(unhex(v.key), v.message, unhex(v.signature))) << v.name;
  }
  // Index 3 is the long message; the check ties the table's order to the hex text above.
  EXPECT_EQ(kVectors[3].message.size(), 1023u);
}

TEST(Ed25519, ChangedMessageROrSFails) {
  for (const Vector& v : kVectors) {
    std::string key = unhex(v.key), sig = unhex(v.signature);
    EXPECT_TRUE(ed25519_verify(key, std::string(v.message), sig)) << v.name;
    std::string longer = v.message + "x";
    EXPECT_FALSE(ed25519_verify(key, longer, sig)) << v.name;
    if (!v.message.empty()) {
      std::string changed = v.message;
      // The middle byte also exists in a one-byte message, where 1 / 2 gives index 0.
      changed[changed.size() / 2] ^= 1;
      EXPECT_FALSE(ed25519_verify(key, changed, sig)) << v.name;
    }
    // Bytes 0 to 31 are R and 32 to 63 are S. Byte 63 is the top byte of S, and in these vectors
    // flipping 0x04 leaves it at 0x0f or less (0x0b becomes 0x0f). S therefore stays below L, and
    // the equation has to refuse it.
    for (std::size_t at : {0, 17, 31, 32, 40, 63}) {
      std::string bad = sig;
      bad[at] ^= 0x04;
      EXPECT_FALSE(ed25519_verify(key, v.message, bad)) << v.name << " byte " << at;
    }
    std::string other_key = key;
    // The key is hashed along with R and the message, so a changed key alters the equation even if
    // it still decodes to a point.
    other_key[5] ^= 1;
    EXPECT_FALSE(ed25519_verify(other_key, v.message, sig)) << v.name;
  }
}

TEST(Ed25519, LengthsAreExact) {
  const Vector& v = kVectors[1];
  std::string key = unhex(v.key), sig = unhex(v.signature);
  EXPECT_FALSE(ed25519_verify(key, v.message, sig.substr(0, 63)));
  // Adding a char appends a real zero byte, giving 65 bytes; a length taken from a terminator
  // would miss it.
  EXPECT_FALSE(ed25519_verify(key, v.message, sig + '\0'));
  EXPECT_FALSE(ed25519_verify(key, v.message, ""));
  EXPECT_FALSE(ed25519_verify(key.substr(0, 31), v.message, sig));
  EXPECT_FALSE(ed25519_verify(key + '\0', v.message, sig));
}

// S is a scalar below L; S = L and above are refused whatever the rest.
TEST(Ed25519, ScalarRange) {
  // L in little-endian order, the byte order of S: the lowest byte is 0xed and the highest 0x10.
  const std::string l_hex = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  const Vector& v = kVectors[0];
  std::string key = unhex(v.key), sig = unhex(v.signature);
  std::string r = sig.substr(0, 32);
  std::string l = unhex(l_hex);
  EXPECT_FALSE(ed25519_verify(key, v.message, r + l));
  std::string above = l;
  // Raising the top byte from 0x10 to 0x11 adds 2^248 to L.
  above[31] = 0x11;
  EXPECT_FALSE(ed25519_verify(key, v.message, r + above));
  EXPECT_FALSE(ed25519_verify(key, v.message, r + std::string(32, '\xff')));
  // S + L encodes the same residue as S but is not canonical: refused.
  std::string s = sig.substr(32);
  std::string s_plus_l(32, '\0');
  int carry = 0;
  // Adds from the lowest byte up. The first step is 0x5f + 0xed = 0x14c, which stores 0x4c and
  // carries 1. The casts matter where char is signed, as 0xed would otherwise count as -19. The
  // top bytes are 0x0b and 0x10, so no carry leaves the 32 bytes.
  for (int i = 0; i < 32; ++i) {
    int sum = static_cast<unsigned char>(s[i]) + static_cast<unsigned char>(l[i]) + carry;
    s_plus_l[i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  // The base point has order L, so adding L to S leaves [S]B unchanged and the equation would
  // still hold; the range test is what refuses this signature.
  EXPECT_FALSE(ed25519_verify(key, v.message, r + s_plus_l));
  // L - 1 passes the range test and is judged by the equation.
  std::string l_minus_1 = l;
  // The lowest byte goes from 0xed to 0xec without a borrow, so the other bytes stay as they are.
  l_minus_1[0] = static_cast<char>(0xec);
  EXPECT_FALSE(ed25519_verify(key, v.message, r + l_minus_1));
}

struct DecodeRow {
  const char* hex;
  bool decodes;
};

TEST(Ed25519, PointDecodingRefusesNonCanonicalAndOffCurve) {
  // A point is y in little-endian order with the sign of x in the top bit of the last byte. With p
  // = 2^255 - 19, y = p is ed ff ... 7f, and a last byte of ff is the same y with the sign set.
  // When x is 0 there is no negative twin, so sign 1 has no meaning.
  const DecodeRow rows[] = {
      // y = p and y = p + 1: non-canonical, refused.
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
      // y = p - 1 (x = 0): sign 0 decodes, sign 1 refused.
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
      // y = 1, the neutral element: likewise.
      {"0100000000000000000000000000000000000000000000000000000000000000", true},
      {"0100000000000000000000000000000000000000000000000000000000000080", false},
      // y = 2 has no x on the curve.
      {"0200000000000000000000000000000000000000000000000000000000000000", false},
      // The base point.
      {"5866666666666666666666666666666666666666666666666666666666666666", true},
  };
  for (const DecodeRow& row : rows) {
    std::string bytes = unhex(row.hex);
    // The decoder gets a bare pointer without a length, so each row has to supply 32 bytes, and
    // bytes must outlive the call.
    auto p = ed_point_decode(reinterpret_cast<const std::uint8_t*>(bytes.data()));
    EXPECT_EQ(p.has_value(), row.decodes) << row.hex;
    if (p) {
      // Encoding again must restore the same text, which shows that both y and the sign of x
      // survived.
      auto back = ed_point_encode(*p);
      EXPECT_EQ(hex_text(back), row.hex);
    }
  }
  EXPECT_EQ(hex_text(ed_point_encode(ed_base_point())),
            "5866666666666666666666666666666666666666666666666666666666666666");
}

TEST(Ed25519, NonCanonicalKeyOrRIsRefused) {
  // A key of y = p is the same point as y = 0 with x recovered; it is refused
  // rather than read modulo p.
  std::string neutral_sig = unhex("01") + std::string(31, '\0') + std::string(32, '\0');
  std::string neutral_key = unhex("01") + std::string(31, '\0');
  // With A and R neutral and S = 0, both sides of the equation are neutral whatever the hash is,
  // so any message passes. That makes this the control for the two refusals below.
  EXPECT_TRUE(ed25519_verify(neutral_key, "m", neutral_sig));
  // y = p + 1 reads as 1 modulo p, but is not canonical.
  std::string key_p1 = unhex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // Read modulo p this key would be the neutral point and the signature would pass, so the refusal
  // comes from the encoding alone.
  EXPECT_FALSE(ed25519_verify(key_p1, "m", neutral_sig));
  std::string sig_r_p1 = key_p1 + std::string(32, '\0');
  // The same encoding is now in the place of R, with a key that is accepted above.
  EXPECT_FALSE(ed25519_verify(neutral_key, "m", sig_r_p1));
}

// Small-order points are accepted when the equation holds without a
// cofactor: with A of order 2, R neutral and S = 0, [S]B = R + [k]A holds
// exactly when k is even, so some messages pass and some fail (a verifier
// multiplying both sides by 8 would accept them all).
TEST(Ed25519, SmallOrderPointsAreJudgedWithoutCofactor) {
  // This is y = p - 1, that is -1, with x = 0. Doubling it gives the neutral point, so [k]A
  // depends on the parity of k alone.
  std::string order2_key = unhex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  std::string sig = unhex("01") + std::string(31, '\0') + std::string(32, '\0');
  int passed = 0, failed = 0;
  // The message enters the hash that gives k, so 32 messages give a mix of even and odd. Nothing
  // here is random, and the split is the same on each run.
  for (int i = 0; i < 32; ++i) {
    (ed25519_verify(order2_key, "m" + std::to_string(i), sig) ? passed : failed)++;
  }
  EXPECT_GT(passed, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace tlv::upd
