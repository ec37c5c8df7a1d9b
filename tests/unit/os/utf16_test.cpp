/*
 * Checks the two conversions between UTF-8 and UTF-16 against each other on valid text, then
 * against fixed results on malformed input. Neither direction refuses bad input: what cannot be
 * converted turns into U+FFFD and the good text around it is kept.
 */
#include "os/utf16.h"

#include <gtest/gtest.h>

namespace {

using tlv::os::utf16_from_utf8;
using tlv::os::utf8_from_utf16;

TEST(Utf16, RoundTripsValidText) {
  const std::string texts[] = {"", "Tolvana", "Configuración ñ", "€ 日本",
                               "emoji \xF0\x9F\x8E\xAC!"};
  for (const auto& t : texts) EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(t)), t) << t;
  // A fixed result as well, since a round trip also passes when both directions share a mistake:
  // U+1F3AC less 0x10000 is 0xF3AC, whose upper ten bits give D83C and lower ten DFAC.
  EXPECT_EQ(utf16_from_utf8("\xF0\x9F\x8E\xAC"), (std::u16string{0xD83C, 0xDFAC}));
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacement) {
  struct Case {
    std::u16string in;
    // The literals are split where a hex digit follows an escape; "\xBDb" would read the b as part
    // of the escape.
    std::string out;
  } cases[] = {
      {{u'a', 0xD800}, "a\xEF\xBF\xBD"},
      {{0xDC00, u'b'},
       "\xEF\xBF\xBD"
       "b"},
      {{0xD83C, 0xD83C, 0xDFAC}, "\xEF\xBF\xBD\xF0\x9F\x8E\xAC"},
  };
  // In the last case the first D83C is replaced alone and the second still pairs with DFAC.
  for (const auto& c : cases) EXPECT_EQ(utf8_from_utf16(c.in), c.out);
}

TEST(Utf16, InvalidUtf8BecomesReplacement) {
  const char16_t R = 0xFFFD;
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\xFF"
       "b",
       {u'a', R, u'b'}},
      {"\xC0\xAF", {R, R}},         // overlong
      {"\xED\xA0\x80", {R, R, R}},  // encoded surrogate
      {"\xE2\x82", {R, R}},         // cut short at the end: one a byte
      {"\xE2\x82"
       "x",
       {R, R, u'x'}},                      // cut short in the middle
      {"\xF4\x90\x80\x80", {R, R, R, R}},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf16_from_utf8(c.in), c.out) << c.in;
}

}  // namespace
