#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

using tlv::Json;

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
  EXPECT_EQ(tlv::json_compact(v), R"({"z":1,"a":[1,2]})");
  EXPECT_EQ(tlv::json_indented(v), "{\n  \"z\": 1,\n  \"a\": [\n    1,\n    2\n  ]\n}");
}

TEST(JsonParse, StrictForms) {
  EXPECT_TRUE(tlv::json_parse(R"({"a":1})"));
  EXPECT_FALSE(tlv::json_parse("\xEF\xBB\xBF{}"));
  EXPECT_FALSE(tlv::json_parse("{} x"));
  EXPECT_FALSE(tlv::json_parse(""));
  auto v = tlv::json_parse("[1, 1.5]");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)[0].is_number_integer());
  EXPECT_TRUE((*v)[1].is_number_float());
}
