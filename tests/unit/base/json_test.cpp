/*
 * Pins down the exact text the JSON writers produce and which input the strict parser accepts.
 * Writing is checked byte by byte in compact and indented form, covering number formats, escapes,
 * member order and broken UTF-8. Parsing yields an empty result for bad input, and also for
 * nesting beyond a fixed depth.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tlv::Json;

// One value and the exact compact text expected for it.
struct JsonTextCase {
  Json value;
  const char* compact;
};

TEST(JsonText, NumbersAndEscapes) {
  const JsonTextCase cases[] = {
      {Json(0.0), "0.0"},
      {Json(1.0), "1.0"},
      {Json(0.35), "0.35"},
      {Json(42), "42"},
      {Json(-7), "-7"},
      {Json(1e300), "1e+300"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Json(std::numeric_limits<double>::infinity()), "null"},
      {Json("a\"b\\c"), R"("a\"b\\c")"},
      {Json("\b\t\n\f\r"), R"("\b\t\n\f\r")"},
      {Json(std::string("\x01\x1f", 2)), R"("\u0001\u001f")"},
      {Json("ñ/é"), "\"ñ/é\""},
  };
  for (const auto& c : cases) EXPECT_EQ(tlv::json_compact(c.value), c.compact);
}

TEST(JsonText, OrderAndIndent) {
  Json v = Json::object();
  v["z"] = 1;
  v["a"] = Json::array({1, 2});
  // Members keep the order of insertion: "z" stays ahead of "a".
  EXPECT_EQ(tlv::json_compact(v), R"({"z":1,"a":[1,2]})");
  EXPECT_EQ(tlv::json_indented(v), "{\n  \"z\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}");
}

TEST(JsonParse, StrictForms) {
  EXPECT_TRUE(tlv::json_parse(R"({"a":1})"));
  // A leading UTF-8 byte order mark is refused, not skipped.
  EXPECT_FALSE(tlv::json_parse("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(tlv::json_parse("{} x"));
  EXPECT_FALSE(tlv::json_parse(""));
  auto v = tlv::json_parse("[1, 1.5]");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_integer());
  EXPECT_TRUE((*v)[1].is_number_float());
}

TEST(JsonText, MoreNumbersStringsAndShapes) {
  // The explicit length of 1 keeps the NUL byte, which a plain C string would end at. The literal
  // with \xFF is split because the "b" after it would otherwise be read as another hex digit of
  // the escape.
  const JsonTextCase cases[] = {
      {Json(0.1), "0.1"},
      {Json(100.0), "100.0"},
      {Json(-2.25), "-2.25"},
      {Json(1.0 / 3.0), "0.3333333333333333"},
      {Json(123456789012345LL), "123456789012345"},
      {Json(18446744073709551615ULL), "18446744073709551615"},
      {Json(true), "true"},
      {Json(nullptr), "null"},
      {Json(std::string("\x7f")), "\"\x7f\""},
      {Json(std::string("\0", 1)), R"("\u0000")"},
      {Json("\x1b"), R"("\u001b")"},
      {Json("😀 €"), "\"😀 €\""},
      {Json(std::string("a\xFF"
                        "b")),
       "\"a\xEF\xBF\xBD"
       "b\""},  // invalid UTF-8 replaced
      {Json::object(), "{}"},
      {Json::array(), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(tlv::json_compact(c.value), c.compact);
}

TEST(JsonText, IndentedNestingAndEmptyContainers) {
  Json v = Json::object();
  v["a"] = Json::object();
  v["b"] = Json::array();
  v["c"] = Json::object({{"d", Json::array({Json::object()})}});
  // Empty containers stay on one line as {} or [], even when nested; only those with content are
  // spread out.
  EXPECT_EQ(tlv::json_indented(v),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": {\n    \"d\": [\n      {}\n    ]\n  }\n}");
  EXPECT_EQ(tlv::json_indented(Json(1.5)), "1.5");
}

TEST(JsonParse, MoreStrictForms) {
  EXPECT_EQ(tlv::json_parse(" \t\r\n{}\r\n "), Json::object());
  // Form feed is not among the four whitespace characters JSON allows, unlike those in the line
  // above.
  EXPECT_FALSE(tlv::json_parse("{}\f"));
  EXPECT_FALSE(tlv::json_parse("{\"a\":1,}"));
  EXPECT_FALSE(tlv::json_parse("[1] [2]"));
  EXPECT_FALSE(tlv::json_parse("\"\xC3\""));
  // The length of 4 takes in the NUL after "[1]", which counts as trailing text.
  EXPECT_FALSE(tlv::json_parse(std::string("[1]\0", 4)));
  auto v = tlv::json_parse(R"({"z":1,"a":2})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->begin().key(), "z");  // order kept
  // Above the int64 maximum of about 9.22e18 but within uint64, so it stays an integer instead of
  // becoming a double.
  auto big = tlv::json_parse("12345678901234567890");
  ASSERT_TRUE(big);
  EXPECT_TRUE(big->is_number_integer());
}

TEST(JsonParse, DeepNestingAndHugeNumbers) {
  // Refused before anything is built: copying such a value would overflow
  // the stack.
  std::string deep(200000, '[');
  deep.append(200000, ']');
  EXPECT_FALSE(tlv::json_parse(deep));
  EXPECT_FALSE(tlv::json_parse(std::string(200000, '[')));
  // Too large for a double: either a refusal or some number is accepted here.
  auto huge = tlv::json_parse("1e999");
  EXPECT_TRUE(!huge || huge->is_number());
}

TEST(JsonParse, NestingDeeperThanTheLimitIsRefused) {
  const auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // The limit is inclusive: exactly kJsonMaxDepth levels parse, and one more is refused.
  EXPECT_TRUE(tlv::json_parse(nested(tlv::kJsonMaxDepth, '[', ']')));
  EXPECT_FALSE(tlv::json_parse(nested(tlv::kJsonMaxDepth + 1, '[', ']')));
  EXPECT_FALSE(tlv::json_parse(nested(60000, '[', ']')));
  // Objects count towards the depth just as arrays do; this text is well formed and fails only for
  // its 60000 levels.
  std::string objects;
  for (int i = 0; i < 60000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(60000, '}');
  EXPECT_FALSE(tlv::json_parse(objects));
  // Brackets inside strings, escaped quotes included, are text, not nesting.
  const std::string brackets = "[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') +
                               "\",{\"k\":\"]]]\"}]";
  auto v = tlv::json_parse(brackets);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[1]["k"], "]]]");
  // What counts is the deepest point, not the number of brackets: this goes to 2, back to 0 and to
  // 2 again. The check looks at depth alone, so two values in a row pass it although json_parse
  // refuses them.
  EXPECT_TRUE(tlv::json_depth_within("[[]][[]]", 2));
  EXPECT_FALSE(tlv::json_depth_within("[[[]]]", 2));
}
