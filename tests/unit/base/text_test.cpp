/*
 * Pins down the small text helpers through tables and single cases: slugs for file names, joining
 * lines, random ids, UTF-8 validity, Unicode and ASCII trimming and lower case, line ends and
 * decimals. The Unicode helpers know letters and blanks beyond ASCII, while the ASCII ones pass
 * other bytes through untouched.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "base/unicode.h"

TEST(FileSlug, KeepsLettersAndNumbersOneForOne) {
  struct Case {
    const char* text;
    const char* slug;
  };
  const Case cases[] = {
      {"2026-03-04/Bajas/clip 01.mp4", "2026-03-04_Bajas_clip_01_mp4"},
      {"Canción ñandú ²", "Canción_ñandú_²"},
      {"a_b", "a_b"},
      {"🔥", "_"},
      {"", ""},
      {"C:\\x\\y:z", "C__x_y_z"},
      {"Ⅻ ½ ٣", "Ⅻ_½_٣"},              // Nl, No, Nd
      {"東京 Москва", "東京_Москва"},  // other scripts
      {"a\tb\nc", "a_b_c"},
      {"..", "__"},
      {"ÀB-c", "ÀB-c"},
      {"¿qué?", "_qué_"},
  };
  // Replacements are per character and never merged: the colon and backslash after C give two
  // underscores, while the four-byte emoji gives one.
  for (const auto& c : cases) EXPECT_EQ(tlv::file_slug(c.text), c.slug) << c.text;
}

TEST(FileSlug, InvalidBytesBecomeOneBlankEach) {
  // The literal is split because a hex escape takes in every hex digit after it, and b is one.
  EXPECT_EQ(tlv::file_slug(std::string("a\xFF\xFE"
                                       "b")),
            "a__b");
}

TEST(OneLine, EachLineBreakBecomesOneBlank) {
  // A CRLF pair counts as two breaks, so the text keeps its length.
  EXPECT_EQ(tlv::one_line("a\r\nb"), "a  b");
  EXPECT_EQ(tlv::one_line("a\nb\rc"), "a b c");
  EXPECT_EQ(tlv::one_line("sin saltos"), "sin saltos");
  EXPECT_EQ(tlv::one_line(""), "");
}

TEST(RandomId, ThirtyTwoLowerHexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = tlv::random_id();
    ASSERT_EQ(id.size(), 32u);
    for (char c : id) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Utf8, Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The last row passes its length, 3, because a bare literal would end at the zero byte.
  const Case cases[] = {
      {"", true},
      {"ascii", true},
      {"ñ€😀", true},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xFF", false},
      {"a\x80", false},
      {std::string("a\0b", 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(tlv::utf8_valid(c.text), c.valid) << c.text;
}

TEST(Unicode, LowerCaseAndTrim) {
  EXPECT_EQ(tlv::unicode::to_lower("ÁRBOL Ñandú"), "árbol ñandú");
  EXPECT_EQ(tlv::unicode::to_lower("ΟΔΟΣ ΣΑ"), "οδος σα");  // final sigma
  // Lower case can be longer than its source: two bytes become an i and a two-byte combining dot.
  EXPECT_EQ(tlv::unicode::to_lower("İ"), "i\xCC\x87");
  EXPECT_EQ(tlv::unicode::to_lower("AΣ'"), "aς'");      // ignorable after
  EXPECT_EQ(tlv::unicode::to_lower("A'Σ"), "a'ς");      // ignorable before
  EXPECT_EQ(tlv::unicode::to_lower("Σ"), "σ");          // nothing cased before
  EXPECT_EQ(tlv::unicode::to_lower("ΑΣΑ"), "ασα");      // cased after
  EXPECT_EQ(tlv::unicode::to_lower("\xFFΣ"), "\xFFσ");  // stray byte kept
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "Σ";
  // Both lower-case sigmas take two bytes, as the capital does, so 200000 letters stay 400000
  // bytes even though the last one takes the final form.
  EXPECT_EQ(tlv::unicode::to_lower(many).size(), many.size());
  EXPECT_EQ(tlv::unicode::to_lower("ǅ"), "ǆ");
  EXPECT_EQ(tlv::unicode::trim("\xC2\xA0 \t x y\xE3\x80\x80\r\n"), "x y");
  EXPECT_EQ(tlv::unicode::trim(" \xEF\xBB\xBF "), "\xEF\xBB\xBF");  // a BOM is no blank
  EXPECT_EQ(tlv::unicode::trim("   "), "");
}

TEST(AsciiHelpers, TrimLowerCrlfThreeDecimals) {
  EXPECT_EQ(tlv::trim(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(tlv::trim("   "), "");
  EXPECT_EQ(tlv::trim(""), "");
  EXPECT_EQ(tlv::trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // only ASCII blanks
  EXPECT_EQ(tlv::trim(" \tchunked\r ", " \t"), "chunked\r");       // only the blanks given
  EXPECT_EQ(tlv::lower_ascii("ABC-xyz_Ñ"), "abc-xyz_Ñ");
  // Each LF gains a CR whatever stands before it, so text that already has CRLF ends up with CR CR
  // LF.
  EXPECT_EQ(tlv::lf_to_crlf("a\nb\r\nc\n"), "a\r\nb\r\r\nc\r\n");
  EXPECT_EQ(tlv::lf_to_crlf(""), "");
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{12.3456, "12.346"}, {0, "0.000"},      {-1, "0.000"},
                        {1e-4, "0.000"},     {NAN, "0.000"},    {INFINITY, "0.000"},
                        {3, "3.000"}};
  // Values are rounded, not cut, so 12.3456 gives 12.346; negative, NaN and infinite input all
  // give 0.000.
  for (const Case& c : cases) EXPECT_EQ(tlv::three_decimals(c.seconds), c.text) << c.seconds;
}
