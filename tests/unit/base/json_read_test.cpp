/*
 * Checks the helpers that read a parsed JSON document without throwing when a member is missing or
 * has another type. All tests share one constant document holding a value of each JSON kind.
 * Lookups by key or path yield a pointer into that document or null, and the typed readers turn
 * such a pointer into an optional, so a failed lookup can be passed straight on.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

#include <limits>

namespace tlv {
namespace {

const Json kDoc = Json::parse(R"({
  "texto": "hola", "vacio": "", "entero": 7, "negativo": -3, "real": 2.5,
  "grande": 18446744073709551615, "si": true, "no": false, "nulo": null,
  "lista": [1, 2], "objeto": {"data": {"status": "ok", "n": 1}}
})");

TEST(JsonRead, MemberAndPath) {
  // Comparing addresses shows that the lookup hands out the member itself and not a copy.
  EXPECT_EQ(json_member(kDoc, "texto"), &kDoc["texto"]);
  EXPECT_EQ(json_member(kDoc, "falta"), nullptr);
  EXPECT_EQ(json_member(kDoc["lista"], "0"), nullptr);  // no object
  EXPECT_EQ(json_member(kDoc["texto"], "x"), nullptr);
  EXPECT_TRUE(json_member_or_null(kDoc, "falta").is_null());
  EXPECT_TRUE(json_member_or_null(kDoc["lista"], "x").is_null());
  EXPECT_EQ(json_member_or_null(kDoc, "entero"), 7);
  EXPECT_EQ(json_at(kDoc, {"objeto", "data", "status"}), &kDoc["objeto"]["data"]["status"]);
  EXPECT_EQ(json_at(kDoc, {"objeto", "falta", "status"}), nullptr);
  EXPECT_EQ(json_at(kDoc, {"texto", "x"}), nullptr);
  // An empty path takes no step and yields the starting value.
  EXPECT_EQ(json_at(kDoc, {}), &kDoc);
  EXPECT_EQ(json_text_at(kDoc, {"objeto", "data", "status"}), "ok");
  EXPECT_EQ(json_text_at(kDoc, {"objeto", "data", "n"}), std::nullopt);
}

// Every reader takes a value of the wrong type for an absent one.
TEST(JsonRead, WrongTypeIsAbsent) {
  struct Case {
    const char* key;
    std::optional<std::string> text;
    std::optional<double> number;
    std::optional<std::int64_t> integer;
    std::optional<bool> flag;
  };
  // An empty optional means absent. The integer 7 reads both as a number and as an integer, but
  // 2.5 only as a number. "vacio" is present though empty, so its fallback "otro" is not used.
  const Case cases[] = {
      {"texto", "hola", {}, {}, {}},
      {"vacio", "", {}, {}, {}},
      {"entero", {}, 7.0, 7, {}},
      {"negativo", {}, -3.0, -3, {}},
      {"real", {}, 2.5, {}, {}},
      {"grande", {}, 18446744073709551615.0, {}, {}},  // beyond int64
      {"si", {}, {}, {}, true},
      {"no", {}, {}, {}, false},
      {"nulo", {}, {}, {}, {}},
      {"lista", {}, {}, {}, {}},
      {"objeto", {}, {}, {}, {}},
      {"falta", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Null for "falta", so that row also runs the pointer readers on a null pointer.
    const Json* value = json_member(kDoc, c.key);
    EXPECT_EQ(json_text_member(kDoc, c.key), c.text) << c.key;
    EXPECT_EQ(json_text(value) != nullptr, c.text.has_value()) << c.key;
    EXPECT_EQ(json_text_or(kDoc, c.key, "otro"), c.text.value_or("otro")) << c.key;
    EXPECT_EQ(json_number(value), c.number) << c.key;
    EXPECT_EQ(json_int(value), c.integer) << c.key;
    EXPECT_EQ(json_bool(value), c.flag) << c.key;
  }
  EXPECT_EQ(json_text_or(kDoc, "falta"), "");
  EXPECT_EQ(json_int(nullptr), std::nullopt);
  // The largest value that still fits, the counterpart of "grande", which is refused as an
  // integer.
  const Json max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(json_int(&max), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace tlv
