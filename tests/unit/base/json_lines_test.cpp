// Append-only files of JSON lines: a record never glues to a torn line, and
// a torn line (inside a character too) costs only itself.
#include <gtest/gtest.h>

#include "fixture.h"

namespace fs = std::filesystem;
using tlv::Json;
using tlv::test::ProgramFolderTest;

namespace {

// Its key differs from the {"a":1} lines placed before it, so a match on the last value read can
// only come from this append.
const std::string kRecord = R"({"b":2})";

}  // namespace

TEST_F(ProgramFolderTest, JsonLinesAppendStartsOnANewLine) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // absent: no file yet
    std::string after;
  };
  // A line end goes in front of the record only when the file has bytes and the last one is not
  // "\n". With {"a": left over from a torn write, the result is {"a":, a line end, then {"b":2} on
  // its own line. A lone CR is not a line end, so it gains "\n" as well.
  const Case cases[] = {
      {"missing", std::nullopt, kRecord + "\n"},
      {"empty", "", kRecord + "\n"},
      {"ends in a line end", "{\"a\":1}\n", "{\"a\":1}\n" + kRecord + "\n"},
      {"torn record", "{\"a\":1}\n{\"a\":", "{\"a\":1}\n{\"a\":\n" + kRecord + "\n"},
      {"torn inside a character", "{\"a\":\"\xC3", "{\"a\":\"\xC3\n" + kRecord + "\n"},
      {"ends in CR", "{\"a\":1}\r", "{\"a\":1}\r\n" + kRecord + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root() / "salida" / "exportados.jsonl";
    // The rows share one path, so the previous row's file has to go before the next one starts.
    fs::remove(file);
    if (c.before) write(file, *c.before);
    // The row without a file skips write(), which otherwise makes the folder, and the append does
    // not make it.
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(tlv::json_lines_append(file, kRecord));
    EXPECT_EQ(read(file), c.after);
    // The appended record always reads back, whatever came before it.
    const std::vector<Json> values = tlv::json_lines_read(file);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), Json::parse(kRecord));
  }
}

// The append fails when the parent folder is absent, and creates neither the folder nor the file.
TEST_F(ProgramFolderTest, JsonLinesAppendLeavesAMissingFolderAlone) {
  const fs::path file = root() / "no-existe" / "publicados.jsonl";
  EXPECT_FALSE(tlv::json_lines_append(file, kRecord));
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(JsonLines, BadLinesCostOnlyThemselves) {
  const Json a = Json{{"a", "ñ"}}, c = Json{{"c", "é"}};
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Json> values;
  };
  // A line counts only if all of it parses: the one ending in " x" is dropped, while trailing
  // blanks and tabs are accepted. Empty lines yield no value, and the last line needs no line end.
  const Case cases[] = {
      {"empty file", "", {}},
      {"one line without line end", a.dump(), {a}},
      {"CR LF", a.dump() + "\r\n" + c.dump() + "\r\n", {a, c}},
      {"torn record", a.dump() + "\n{\"b\":\n" + c.dump() + "\n", {a, c}},
      {"torn inside a character", a.dump() + "\n{\"b\":\"\xC3\n" + c.dump() + "\n", {a, c}},
      {"stray byte", a.dump() + "\n{\"b\":\"\xFF\"}\n" + c.dump(), {a, c}},
      {"torn last line", a.dump() + "\n" + c.dump() + "\n{\"d\":\"\xE2\x82", {a, c}},
      {"empty lines and trailing text",
       "\n" + a.dump() + " x\n\n" + a.dump() + " \t\n[1,2]\n",
       {a, Json::array({1, 2})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tlv::json_lines_parse(c.bytes), c.values);
  }
}

TEST_F(ProgramFolderTest, JsonLinesOfAMissingFileAreNone) {
  EXPECT_TRUE(tlv::json_lines_read(root() / "falta.jsonl").empty());
}
