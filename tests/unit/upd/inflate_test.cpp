/*
 * Feeds the DEFLATE decoder one stream from a real encoder, one put together bit by bit, and a
 * table of damaged ones. Good streams must give the exact plain text, within a size limit that the
 * caller passes in. Damaged streams must give an error, and its text is compared as well as the
 * failure. The hand-made streams come from BitWriter, whose calls follow the order of the fields
 * in the format.
 */
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "upd/crc32.h"
#include "upd/inflate.h"
#include "zip_maker.h"

namespace tlv::upd {
namespace {

using test::BitWriter;
using test::unhex;

// Shared start of the error texts checked here; the tables hold just the part that follows it.
const std::string kPrefix = "Error -3 while decompressing data: ";

// 4,256 bytes of numbered lines, compressed by a common encoder into one
// dynamic-code block (and matched against its CRC-32).
const char kDynamicHex[] =
    "6d983b8e1c310c44739f628f20eac38f6fb3810303837562f8fc368c215942573620d46a9644b25ecfebe7d78fcf8ff1f"
    "de3f7afd79fcfaf7f3fbfbdfe87a443f20ecd0eed77687528dea10d0fea3b763a36cf3ba61d5bb9cee00db99f774cf3b5"
    "d131cfec0444ac8c818a990f0beab00c82129b19042d15032dabde0d62b456829a48d5027256a5097a2c2f60821ec93d2"
    "7083af9f8044191473941d04ee91304455d2b28dab527288a7a1c149dca131479c64090a6f40582669efb02419e8f2f10"
    "74aad440d0ccf35820c8b3621608d254b9b0de2a251024b51205e5712e5494c10d8a7626bf41d1ca3c3728925a098a6a4"
    "bbca1bc8c0d823c73df20c8aaf94090d54a1064b56790e019e4f123e445679294ce22c99ffd54790e398ea3e4e08e9123"
    "3e4e2ee304b9361de482554829e82445a38b94976e52887a48c9aa92e256236da04e1a46e3d95936480b9a9066b549dad"
    "a161900b6c9a8b043868a29193f6664509993916641869f0f32265dc840f54946afafe78cf64d86b91f32f65d8941b83d"
    "9dc49d588e07f3a6414c2c84b85d4c628bb1887fc67efa6c9ca71d873e5d3bec69eee1645d3cf793319e2f96212445194"
    "c8d8c4584cbd8e48c641c729c32949a3db92319ceec7e04f37bc48536fc0b182ac8ea4e9018daf31119daf42f68683851"
    "d22322ac9d04b9e1f40e419a54901c76538f90d697c9a684203c44efb0c9ec11c407afa0927926938d3eb900a27708325"
    "0e562883a9c0b22aa9c169be8821851c35f9023a4d71e62298224a11d654625c812abf30d627f823451db224d94a5ca66"
    "ee2bc81365d4824461bdf610fb978b293a6a7407a76f0b96197245ab40b028c18791922059f439225af499235cf4fd205"
    "df45d1e0680827cd1358280d1f58484d1b58788d175aa8c6be5828c52715146f50a6246f7d5c5191564b02e081addd948"
    "1a3d0590357a62206cf47431f60d22881b3db590377ac22170f43444e2e8c969f4d30a9903bec2824d6fa48e5a8ad4d19"
    "ee0f47bf1e28e3a06248fca16c9a31d0cd1a3ddced927b0207db48b227eb4e3227fb43b2380d4b641bee8e502900a6ef2"
    "0f011248af54b6a7b1b73b4df416f517";

// Must rebuild the plain text of kDynamicHex byte for byte, so a change here needs a new stream,
// size and checksum. For i = 10 the line is "linea 10: tolvana 3", since 100 % 97 = 3.
std::string numbered_lines() {
  std::string out;
  for (int i = 0; i < 200; ++i) {
    out += "linea " + std::to_string(i) + ": tolvana " + std::to_string(i * i % 97) + "\n";
  }
  return out;
}

TEST(Inflate, DynamicBlockFromACommonEncoder) {
  std::string plain = numbered_lines();
  ASSERT_EQ(plain.size(), 4256u);
  auto out = inflate(unhex(kDynamicHex), plain.size());
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, plain);
  EXPECT_EQ(crc32(*out), 0xf7a3fa05u);
  // The expected size is a ceiling: one byte less is refused.
  auto short_limit = inflate(unhex(kDynamicHex), plain.size() - 1);
  ASSERT_FALSE(short_limit.has_value());
  EXPECT_EQ(short_limit.error(), kPrefix + "más datos que el tamaño declarado");
  // Every cut of the stream is incomplete, never a crash or a wrong output.
  std::string stream = unhex(kDynamicHex);
  // Starts with the empty stream and stops short of the full length, so no pass sees the whole
  // stream. The step of 7 keeps the number of runs small.
  for (std::size_t cut = 0; cut < stream.size(); cut += 7) {
    auto cut_out = inflate(stream.substr(0, cut), plain.size());
    ASSERT_FALSE(cut_out.has_value()) << cut;
    EXPECT_EQ(cut_out.error(), kPrefix + "datos incompletos") << cut;
  }
}

TEST(Inflate, StoredAndFixedBlocks) {
  // Stored "hola" (not final), then a fixed block: literal '!', a copy of
  // length 4 at distance 1 (an overlapping copy), end.
  BitWriter w;
  // Each block opens with one bit for "final" and two for the type, 0 being stored and 1 the fixed
  // codes.
  w.bits(0, 1);
  w.bits(0, 2);
  // Stored data starts on a byte border, so it is appended past the bit writer. The length 4 is
  // followed by its complement, 0xfffb. The explicit count of 4 keeps the zero byte, which would
  // end a C string.
  w.bytes += std::string("\x04\x00\xfb\xff", 4) + "hola";
  // Set by hand because the bytes above did not go through the writer; the next header must begin
  // in a new byte.
  w.used = 8;
  w.bits(1, 1);
  w.bits(1, 2);
  w.literal('!');
  w.literal(258);  // length 4
  w.code(0, 5);    // distance 1
  w.literal(256);
  w.bytes += "ignored trailing bytes";
  auto out = inflate(w.bytes, 100);
  ASSERT_TRUE(out.has_value()) << out.error();
  // One literal '!' and four copies of it follow "hola": the copy reads bytes that it has itself
  // just written.
  EXPECT_EQ(*out, "hola!!!!!");
}

// error is the text after kPrefix; null means that just the prefix is checked.
struct BadRow {
  const char* what;
  std::string stream;
  const char* error;
};

std::vector<BadRow> bad_streams() {
  std::vector<BadRow> rows;
  rows.push_back({"empty", "", "datos incompletos"});
  // 0x07 is three set bits: the final flag and type 3, which the format reserves.
  rows.push_back({"block type 3", "\x07", "invalid block type"});
  // The complement of 4 is 0xfffb; this row gives 0xfffa. The next row has it right but brings
  // three of the four bytes.
  rows.push_back({"stored lengths", std::string("\x01\x04\x00\xfa\xff", 5) + "hola",
                  "invalid stored block lengths"});
  rows.push_back({"stored data cut", std::string("\x01\x04\x00\xfb\xff", 5) + "hol", "datos incompletos"});
  {
    BitWriter w;  // a copy before any output
    w.bits(1, 1);
    w.bits(1, 2);
    w.literal('a');
    w.literal(257);
    // Distance code 1 means distance 2, but a single byte has been written by then.
    w.code(1, 5);  // distance 2
    w.literal(256);
    rows.push_back({"distance too far back", w.bytes, "invalid distance too far back"});
  }
  {
    BitWriter w;  // length symbol 286
    w.bits(1, 1);
    w.bits(1, 2);
    // The fixed table has a code for 286 though no length belongs to it. The zero bits after it
    // keep the stream from ending first, which would give the error for incomplete data instead.
    w.literal(286);
    w.bits(0, 32);
    rows.push_back({"length symbol 286", w.bytes, "invalid code"});
  }
  {
    BitWriter w;  // distance code 30
    w.bits(1, 1);
    w.bits(1, 2);
    w.literal('a');
    w.literal(257);
    w.code(30, 5);
    w.bits(0, 32);
    rows.push_back({"distance symbol 30", w.bytes, "invalid code"});
  }
  {
    BitWriter w;  // the lengths start with "repeat the previous"
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(0, 4);   // four code-length codes: 16, 17, 18, 0
    w.bits(1, 3);   // 16: length 1
    w.bits(0, 3);
    w.bits(0, 3);
    w.bits(1, 3);   // 0: length 1
    // Codes of equal length are given out in symbol order, so symbol 0 gets bit 0 and symbol 16
    // gets bit 1.
    w.code(1, 1);   // symbol 16
    w.bits(0, 16);
    rows.push_back({"repeat with no previous length", w.bytes, "invalid code"});
  }
  {
    BitWriter w;  // the largest header (288 + 32 lengths), zeros running past it
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(31, 5);
    w.bits(31, 5);
    w.bits(0, 4);
    w.bits(0, 3);   // 16
    w.bits(0, 3);   // 17
    w.bits(1, 3);   // 18: length 1
    w.bits(1, 3);   // 0: length 1
    // Each pass adds 138 zeros to a table of 288 + 32 = 320 lengths. Two passes reach 276, and the
    // third would reach 414.
    for (int i = 0; i < 3; ++i) {
      w.code(1, 1);  // 18: 11 + 127 zeros
      w.bits(127, 7);
    }
    w.bits(0, 16);
    rows.push_back({"repeat past the table", w.bytes, "invalid code"});
  }
  {
    BitWriter w;  // an empty code-length code: nothing ever decodes
    w.bits(1, 1);
    w.bits(2, 2);
    // The three counts (5 + 5 + 4 bits) in one call, all zero; the next call gives the four code
    // lengths as zero too.
    w.bits(0, 14);
    w.bits(0, 12);
    w.bits(0, 32);
    rows.push_back({"empty code-length code", w.bytes, "invalid code"});
  }
  {
    BitWriter w;  // over-subscribed code-length code (all 19 of length 1)
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(15, 4);
    // One-bit codes have room for two symbols, and here 19 claim one.
    for (int i = 0; i < 19; ++i) w.bits(1, 3);
    w.bits(0xffffffff, 32);
    w.bits(0xffffffff, 32);
    rows.push_back({"over-subscribed code", w.bytes, nullptr});
  }
  return rows;
}

TEST(Inflate, DamagedStreamsGiveTheirText) {
  for (const BadRow& row : bad_streams()) {
    // The limit of 1 MiB is far above what these streams could yield, so the size check does not
    // hide the error under test.
    auto out = inflate(row.stream, 1 << 20);
    ASSERT_FALSE(out.has_value()) << row.what;
    if (row.error) {
      EXPECT_EQ(out.error(), kPrefix + row.error) << row.what;
    } else {
      EXPECT_TRUE(out.error().starts_with(kPrefix)) << row.what << ": " << out.error();
    }
  }
}

}  // namespace
}  // namespace tlv::upd
