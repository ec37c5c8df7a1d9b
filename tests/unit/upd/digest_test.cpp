/*
 * Checks the one-shot digests, the incremental SHA-256 state and the CRC-32 against fixed values.
 * One table of messages serves both the one-shot test and the split test, so any way of cutting a
 * message must lead to the same hex text. Further rows sit on the lengths where padding spills
 * into another block. The last tests cover reuse of a finished state and continuing a checksum
 * from an earlier one.
 */
#include <gtest/gtest.h>

#include <string>

#include "upd/crc32.h"
#include "upd/sha.h"

namespace tlv::upd {
namespace {

// These two strings must stay above kVectors: objects in one source file are initialised in order
// of definition, and the table copies them. Their 56 and 112 bytes are the shortest lengths whose
// padding needs a second block in SHA-256 and SHA-512 respectively.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
    "qrsmnopqrstnopqrstu";

struct Vector {
  std::string message;
  const char* sha256;
  const char* sha512;
};

// FIPS 180-4 examples.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
     "63b931bd47417a81a538327af927da3e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca0"
     "31ad85c7a71dd70354ec631238ca3445"},
    {k896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
};

TEST(Digest, PublishedVectors) {
  for (const Vector& v : kVectors) {
    // The label is the length, since the longest message is a million bytes.
    EXPECT_EQ(hex_text(sha256(v.message)), v.sha256) << v.message.size();
    EXPECT_EQ(hex_text(sha512(v.message)), v.sha512) << v.message.size();
  }
}

TEST(Digest, Sha256AnySplitGivesTheSameDigest) {
  for (const Vector& v : kVectors) {
    // The sizes fall just below, on and just above the 64-byte block, with single bytes and pieces
    // of many blocks besides.
    for (std::size_t piece : {1, 63, 64, 65, 1000}) {
      // The million-byte message skips pieces of 1 and 63 to keep the number of updates down; 64,
      // 65 and 1000 still run.
      if (v.message.size() > 10000 && piece < 64) continue;
      Sha256State state;
      // For the empty message this loop makes no update, so an untouched state is finished.
      for (std::size_t at = 0; at < v.message.size(); at += piece) {
        sha256_update(state, std::string_view(v.message).substr(at, piece));
        sha256_update(state, "");  // empty pieces change nothing
      }
      EXPECT_EQ(hex_text(sha256_finish(state)), v.sha256) << piece;
    }
  }
}

// Lengths around the padding borders: 55 pending bytes take one final block,
// 56 take two; SHA-512 likewise at 111 and 112 modulo 128.
TEST(Digest, PaddingBorders) {
  struct Row {
    std::size_t n;
    const char* hex;
  };
  // Padding adds one marker byte and an 8-byte length: 55 + 9 fills 64 exactly, 56 + 9 = 65 does
  // not fit.
  const Row sha256_rows[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
  };
  for (const Row& r : sha256_rows) EXPECT_EQ(hex_text(sha256(std::string(r.n, 'a'))), r.hex) << r.n;
  // Here the length field takes 16 bytes: 111 + 17 = 128 fits, 112 + 17 = 129 does not. 239 and
  // 240 repeat this after one full block.
  const Row sha512_rows[] = {
      {111, "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b95382827"
            "4461673c68d04e297b0eb7b2b4d60fc6b566a2"},
      {112, "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970"
            "929b719ecbb152f58f130a407c8830604b70ca"},
      {239, "52c853cb8d907f3d4d6b889beb027985d7c273486d75f8baf26f80d24e90c74c6c3de3e22131582380a7d14d43"
            "f2941a31385439cd6ddc469f628015e50bf286"},
      {240, "4c296d90c61052a62ffb1dd196f1b7b09373b1f93e71836baebf89690546b7595684dbe9467a8e484fa0d10942"
            "72b4344a7c24f5fee8daedeb0bf549c985ab5f"},
  };
  for (const Row& r : sha512_rows) EXPECT_EQ(hex_text(sha512(std::string(r.n, 'a'))), r.hex) << r.n;
}

TEST(Digest, FinishingLeavesAFreshState) {
  Sha256State state;
  sha256_update(state, "abc");
  sha256_finish(state);
  // The second finish must give the digest of the empty message, with nothing of "abc" left in the
  // state.
  EXPECT_EQ(hex_text(sha256_finish(state)),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crc32, CheckValueAndContinuation) {
  EXPECT_EQ(crc32("123456789"), 0xcbf43926u);
  EXPECT_EQ(crc32(""), 0u);
  std::string text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(crc32(text), 0x414fa339u);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    // crc32_update continues from a finished checksum, not from an inner register. At cut 0 it
    // starts from crc32("") = 0 and takes the whole text; at the last cut it adds nothing.
    EXPECT_EQ(crc32_update(crc32(text.substr(0, cut)), text.substr(cut)), 0x414fa339u) << cut;
  }
}

}  // namespace
}  // namespace tlv::upd
