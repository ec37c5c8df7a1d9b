/*
 * Checks the text helpers behind the catalogue: Unicode case, trimming and repair, the test for
 * placeholder enemy names, and the strict readers for JSON values. The inputs are mostly edge
 * cases, since these helpers receive text and JSON of uncertain shape. A wrong type gives an empty
 * result, not an error.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "clips/clips.h"
#include "clips/unicode.h"
#include "common/ascii.h"

namespace tlv::clips {
namespace {

// Upper case may lengthen the text, as ß becomes SS. Trimming covers Unicode spaces such as U+00A0
// and U+3000, and letters and digits of other scripts count as alphanumeric.
TEST(Unicode, CaseAndClasses) {
  EXPECT_EQ(utf8_lower("ÉPICO Ñandú"), "épico ñandú");
  EXPECT_EQ(utf8_upper("straße"), "STRASSE");
  EXPECT_EQ(utf8_upper("puño"), "PUÑO");
  EXPECT_EQ(utf8_trim("\u00A0 hola\u3000\t"), "hola");
  EXPECT_EQ(utf8_trim("   "), "");
  EXPECT_EQ(alnum_lower("Enemy_07"), "enemy07");
  EXPECT_EQ(alnum_lower("enemy-07"), "enemy07");
  EXPECT_EQ(alnum_lower("Ñü٣!"), "ñü٣");
  // The literal is split because a "b" right after \xFF would be read as part of the hex escape.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_TRUE(ascii_iequals("HeadShot", "HEADSHOT"));
  EXPECT_FALSE(ascii_iequals(" HEADSHOT", "HEADSHOT"));
}

// Case, outer spaces and closing exclamation marks are ignored. "enemy !" still fails, because a
// space is left between the word and the mark.
TEST(Placeholder, Names) {
  EXPECT_TRUE(enemy_name_is_placeholder(" Disconnected! "));
  EXPECT_TRUE(enemy_name_is_placeholder("AN ENEMY"));
  EXPECT_TRUE(enemy_name_is_placeholder("Enemy!!"));
  EXPECT_TRUE(enemy_name_is_placeholder("danger"));
  EXPECT_FALSE(enemy_name_is_placeholder("enemy1"));
  EXPECT_FALSE(enemy_name_is_placeholder("!!!"));
  EXPECT_FALSE(enemy_name_is_placeholder(""));
  EXPECT_FALSE(enemy_name_is_placeholder("enemy !"));
}

TEST(JsonNonemptyStrings, Table) {
  Json list = Json::parse(R"([" a ", "", 3, "  ", "b", null])");
  EXPECT_EQ(json_nonempty_strings(&list), (std::vector<std::string>{"a", "b"}));
  Json text = "x";
  EXPECT_TRUE(json_nonempty_strings(&text).empty());
  EXPECT_TRUE(json_nonempty_strings(nullptr).empty());
}

// 4.0 and 4e0 equal four but are parsed as floating point, so they are refused.
// 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer, while the lowest such integer
// is accepted.
TEST(JsonInt, OnlyWholeNumbersThatFit) {
  Json four = Json::parse("4");
  EXPECT_EQ(json_int(&four), 4);
  Json fraction = Json::parse("4.0");
  Json exponent = Json::parse("4e0");
  Json text = "4";
  Json huge = Json::parse("18446744073709551615");
  Json negative = Json::parse("-9223372036854775808");
  EXPECT_FALSE(json_int(&fraction));
  EXPECT_FALSE(json_int(&exponent));
  EXPECT_FALSE(json_int(&text));
  EXPECT_FALSE(json_int(&huge));
  EXPECT_EQ(json_int(&negative), INT64_MIN);
}

}  // namespace
}  // namespace tlv::clips
