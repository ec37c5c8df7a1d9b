/*
 * Pins the exact text that canonical_json appends and json_float_text returns, so a change in key
 * order, escaping or number form fails a row. Documents given as text pass through json_parse
 * first, which settles whether a number is an integer or a double before it is written. The other
 * tests build the value in code or with Json::parse, or hand over a bare double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json.h"
#include "upd/canonical_json.h"

namespace tlv::upd {
namespace {

// EXPECT_TRUE does not leave the function, so the second check keeps a failed parse from being
// dereferenced; the empty result then fails the row's comparison too.
std::string canonical_of_text(std::string_view document) {
  std::optional<Json> value = json_parse(document);
  EXPECT_TRUE(value.has_value()) << document;
  std::string out;
  if (value) canonical_json(*value, out);
  return out;
}

struct Row {
  const char* document;
  const char* canonical;
};

TEST(CanonicalJson, Documents) {
  // Keys go by their bytes, in nested objects too: B (0x42), a (0x61), aa, then é (first byte
  // 0xC3). Arrays keep their order. -0 is an integer and loses its sign, while -0.0 is a double
  // and keeps it.
  const Row rows[] = {
      {R"({ "b": 1, "a": [true, null, "x"] })", R"({"a":[true,null,"x"],"b":1})"},
      {R"({"a":1,"B":2,"aa":3,"é":4})", R"({"B":2,"a":1,"aa":3,"é":4})"},
      {R"({"z":{"y":[],"x":{}},"a":[{"d":0,"c":-1}]})", R"({"a":[{"c":-1,"d":0}],"z":{"x":{},"y":[]}})"},
      {"5", "5"},
      {"5.0", "5.0"},
      {"5e0", "5.0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      // Beyond 64 bits an integer is a double.
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"100000000000000000000000", "1e+23"},
      {R"("\t\"\\\u0001é")", "\"\\t\\\"\\\\\\u0001\xC3\xA9\""},
      {R"("\u00e9\/\u001f\u000b\u007f\u2028")", "\"\xC3\xA9/\\u001f\\u000b\x7f\xE2\x80\xA8\""},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\b\f\n\r")", R"("\b\f\n\r")"},
      {R"({"k\"ey":"v"})", R"({"k\"ey":"v"})"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[1,[2,[3,{}]]]", "[1,[2,[3,{}]]]"},
  };
  for (const Row& row : rows) EXPECT_EQ(canonical_of_text(row.document), row.canonical) << row.document;
}

TEST(CanonicalJson, AppendsToTheCallersText) {
  std::string out = "x";
  canonical_json(Json::parse(R"({"b":false,"a":null})"), out);
  EXPECT_EQ(out, R"(x{"a":null,"b":false})");
}

TEST(CanonicalJson, IntegersMadeInCodeStayIntegers) {
  Json v = Json::object();
  v["n"] = -3;
  // Through a signed integer this value would print as -1, through a double as
  // 1.8446744073709552e+19.
  v["u"] = std::uint64_t{18446744073709551615u};
  v["d"] = 2.5;
  std::string out;
  canonical_json(v, out);
  EXPECT_EQ(out, R"({"d":2.5,"n":-3,"u":18446744073709551615})");
}

TEST(CanonicalJson, DeepNestingDoesNotExhaustTheStack) {
  const std::size_t depth = 100000;
  // Nested empty arrays hold no spaces or keys, so the text is its own canonical form.
  std::string doc = std::string(depth, '[') + std::string(depth, ']');
  // Outside bytes this deep are refused by json_parse; a value this deep can
  // still be made inside the program, and the writer must cope with it.
  Json value = Json::parse(doc, nullptr, false);
  ASSERT_FALSE(value.is_discarded());
  std::string out;
  canonical_json(value, out);
  EXPECT_EQ(out, doc);
}

TEST(JsonFloatText, Forms) {
  struct FloatRow {
    double value;
    const char* text;
  };
  // The rows stand on both sides of each change in notation: 9999999999999998.0 and 0.0001 are
  // written out, 1e+16 and 9e-05 take an exponent of at least two digits.
  const FloatRow rows[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {0.5, "0.5"},
      {123.456, "123.456"},
      {-2.25, "-2.25"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {0.0001, "0.0001"},
      {0.00009, "9e-05"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1.2345678901234568e17, "1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const FloatRow& row : rows) EXPECT_EQ(json_float_text(row.value), row.text) << row.text;
}

}  // namespace
}  // namespace tlv::upd
