#include "os/text16.h"

#include <gtest/gtest.h>

#include <string>

#include "os/detached.h"
#include "os/process.h"
#include "os/utf16.h"
#include "os/utf8_lossy.h"

namespace tlv::core {
namespace {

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
  for (int i = 0; i < 70; ++i) enye += "ñ";
  EXPECT_EQ(text16::field_cut(enye, 64), std::u16string(63, u'ñ'));
  std::string text = std::string(62, 'x') + "\xF0\x9F\x8E\xAE";  // 62 + 2 units
  std::u16string cut = text16::field_cut(text, 64);
  EXPECT_EQ(cut, std::u16string(62, u'x'));
  std::string fits = std::string(61, 'x') + "\xF0\x9F\x8E\xAE";
  EXPECT_EQ(text16::field_cut(fits, 64).size(), 63u);
}

TEST(Text16, InvalidInputBecomesReplacementCharacters) {
  EXPECT_EQ(utf16_from_utf8("a\xFF"
                             "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf16_from_utf8("\xE2\x80"), u"\uFFFD");
  EXPECT_EQ(utf8_from_utf16(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(utf8_from_utf16(u"\U0001F3AE"), "\xF0\x9F\x8E\xAE");
  EXPECT_EQ(utf8_lossy("ok\xC3"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("ñandú"), "ñandú");
  // One decoder behind both: the same bytes give the same characters, a
  // real U+FFFD stays and each broken sequence becomes one.
  const std::string mixed = "a\xEF\xBF\xBD\xF0\x90\x80z\xED\xA0\x80\xC0\xAF\xF4\x90";
  EXPECT_EQ(utf8_lossy(mixed), utf8_from_utf16(utf16_from_utf8(mixed)));
  EXPECT_EQ(utf8_lossy(mixed), "a\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
}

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
}  // namespace tlv::core
