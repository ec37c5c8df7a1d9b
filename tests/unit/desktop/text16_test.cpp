/*
 * Checks the conversions between UTF-8 and UTF-16 and the quoting of Windows command lines, using
 * plain strings and no system calls. Text cut for a fixed-size field is measured in UTF-16 units,
 * with one kept for the terminator. Decoding never fails: broken input turns into U+FFFD, and the
 * UTF-8 and UTF-16 routes must agree on how many.
 */
#include "os/text16.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"
#include "os/detached.h"
#include "os/process.h"
#include "os/utf16.h"

namespace tlv::os {
namespace {

// A field of n units holds n - 1 of text: 300 letters in a field of 256 leave 255, while 127 in a
// field of 128 fit untouched.
TEST(Text16, FieldCutsLeaveRoomForTheTerminator) {
  struct Case {
    std::string text;
    std::size_t field;
    std::size_t units;
  };
  const Case cases[] = {
      {std::string(300, 'a'), 256, 255},  // balloon text
      {std::string(80, 'b'), 64, 63},     // balloon title
      {std::string(200, 'c'), 128, 127},  // tooltip
      {std::string(127, 'c'), 128, 127}, {std::string(10, 'd'), 64, 10}, {"", 64, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text16::field_cut(c.text, c.field).size(), c.units) << c.field;
  }
}

TEST(Text16, FieldCutCountsUtf16UnitsAndKeepsPairsWhole) {
  // "ñ" is one unit; the emoji two.
  std::string enye;
  // 70 letters take 140 bytes but 70 units, so a cut that counted bytes would stop far too early.
  for (int i = 0; i < 70; ++i) enye += "ñ";
  EXPECT_EQ(text16::field_cut(enye, 64), std::u16string(63, u'ñ'));
  // The room is 63 units. The emoji would occupy units 63 and 64, and half a pair is invalid text,
  // so the whole emoji goes and 62 remain.
  std::string text = std::string(62, 'x') + "\xF0\x9F\x8E\xAE";  // 62 + 2 units
  std::u16string cut = text16::field_cut(text, 64);
  EXPECT_EQ(cut, std::u16string(62, u'x'));
  // Here 61 + 2 makes exactly 63, so the pair stays.
  std::string fits = std::string(61, 'x') + "\xF0\x9F\x8E\xAE";
  EXPECT_EQ(text16::field_cut(fits, 64).size(), 63u);
}

TEST(Text16, InvalidInputBecomesReplacementCharacters) {
  EXPECT_EQ(utf8_from_utf16(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(utf8_from_utf16(u"\U0001F3AE"), "\xF0\x9F\x8E\xAE");
  EXPECT_EQ(utf8_lossy("ñandú"), "ñandú");
  // The program's one decoder behind both: every byte that does not begin a
  // valid character is one U+FFFD, whatever sequence it broke; a real U+FFFD
  // stays.
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string units;
  };
  // "overlong" shows the count: C0 AF gives two marks and E0 80 AF three, five in all. The literal
  // of the stray byte is split because a hex escape would otherwise take the following "b" as
  // another digit.
  const Case cases[] = {
      {"stray byte",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"real U+FFFD", "\xEF\xBF\xBD", u"\uFFFD"},
      {"2-byte cut", "ok\xC3", u"ok\uFFFD"},
      {"3-byte cut", "\xE2\x80", u"\uFFFD\uFFFD"},
      {"4-byte cut", "\xF0\x90\x80z", u"\uFFFD\uFFFD\uFFFDz"},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lone continuations", "\x80\xBF", u"\uFFFD\uFFFD"},
      {"outside the BMP", "\xF0\x9F\x8E\xAE", u"\U0001F3AE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf16_from_utf8(c.bytes), c.units);
    EXPECT_EQ(utf8_lossy(c.bytes), utf8_from_utf16(c.units));
  }
}

// Backslashes are doubled only where a quote follows, the closing one included. Two before a quote
// become five: four for themselves and one to escape the quote. Without blanks or quotes an
// argument stays as it is, even with a backslash at its end; an empty one needs a pair of quotes
// to exist at all.
TEST(WindowsCommandLine, QuotesByTheRuntimeRules) {
  struct Case {
    std::string arg, quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"--user-data-dir=C:\\Mi Carpeta\\data\\ventana",
       "\"--user-data-dir=C:\\Mi Carpeta\\data\\ventana\""},
      {"C:\\a b\\", "\"C:\\a b\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"C:\\no\\blanks\\", "C:\\no\\blanks\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(*windows_command_line("C:\\Program Files\\x.exe", {"/c", "a b"}),
            "\"C:\\Program Files\\x.exe\" /c \"a b\"");
}

}  // namespace
}  // namespace tlv::os
