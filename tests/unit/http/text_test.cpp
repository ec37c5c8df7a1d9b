// Query strings, byte ranges, the token and host checks, thumbnail names and
// the clip ranking.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "http/routes.h"

using tlv::Json;
using namespace tlv::http;

// The first parameter with the asked name wins, so a=1&a=2 gives 1. An empty text and nullopt mean
// different things: a bare flag or a= is present but empty, while a name that does not occur is
// absent. Values are decoded leniently: + becomes a space, a broken escape such as %zz, %4 or a
// final % stays as written, and the lone byte %FF becomes the replacement character. Names are
// compared undecoded, so %61 does not match a.
TEST(QueryParam, Table) {
  const struct {
    const char* url;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"/x?a=1&a=2", "a", "1"},
      {"/x?flag", "flag", ""},
      {"/x?flag&b=2", "b", "2"},
      {"/x?v=x%zz+y", "v", "x%zz y"},
      {"/x?v=%C3%A9", "v", "é"},
      {"/x?v=%c3%a9", "v", "é"},
      {"/x?v=%FF", "v", "\xEF\xBF\xBD"},
      {"/x?v=50%", "v", "50%"},
      {"/x?v=%4", "v", "%4"},
      {"/x?v=a=b", "v", "a=b"},
      {"/x?%61=1", "a", std::nullopt},
      {"/x", "a", std::nullopt},
      {"/x?b=1", "a", std::nullopt},
      {"/x?a=", "a", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.url, c.name), c.value) << c.url;
}

// Both ends are inclusive, so 1000 bytes run from 0 to 999. A suffix counts back from the end:
// -100 gives 1000 - 100 = 900 to 999, and one longer than the content gives all of it. An end past
// the content is cut to 999, but a start at 1000 is refused. A start of 2^64 does not fit 64 bits
// and is refused; a suffix of 2^64 - 1 still fits and is cut like -2000.
TEST(ByteRange, TableOnThousandBytes) {
  const struct {
    const char* header;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> span;
  } cases[] = {
      {"bytes=0-99", std::pair{0, 99}},
      {"bytes=900-", std::pair{900, 999}},
      {"bytes=-100", std::pair{900, 999}},
      {"bytes=-2000", std::pair{0, 999}},
      {"bytes=500-5000", std::pair{500, 999}},
      {"bytes= 5 - 9 ", std::pair{5, 9}},
      {"bytes=+5-+9", std::pair{5, 9}},
      {"bytes=1000-", std::nullopt},
      {"bytes=5-4", std::nullopt},
      {"bytes=0-1,5-6", std::nullopt},
      {"Bytes=0-1", std::nullopt},
      {"bytes=0", std::nullopt},
      {"bytes=-", std::nullopt},
      {"bytes=+-5", std::nullopt},
      {"bytes=18446744073709551616-", std::nullopt},
      {"bytes=-18446744073709551615", std::pair{0, 999}},
  };
  for (const auto& c : cases) {
    auto span = parse_range(c.header, 1000);
    // This has to be an ASSERT: with a mismatch the lines below would read an empty optional.
    ASSERT_EQ(span.has_value(), c.span.has_value()) << c.header;
    if (span) {
      EXPECT_EQ(span->first, c.span->first) << c.header;
      EXPECT_EQ(span->last, c.span->second) << c.header;
    }
  }
}

TEST(ByteRange, OpenEndedIsCappedAndNeverOverflows) {
  auto span = parse_range("bytes=0-", 20971520);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->first, 0u);
  // An open end yields at most 8 MiB: 0 to 8388607 is 8388608 bytes, out of the 20971520 there
  // are.
  EXPECT_EQ(span->last, 8388607u);
  // A start near 2^64 on a huge length: the end is the last byte, not a wrap.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The start is max - 5, so adding the 8 MiB cap to it would pass 2^64 and wrap to a small end.
  span = parse_range("bytes=18446744073709551610-", max);
  ASSERT_TRUE(span);
  EXPECT_EQ(span->first, max - 5);
  EXPECT_EQ(span->last, max - 1);
  // With a length of max the last byte is max - 1, so this start is one past the end.
  EXPECT_FALSE(parse_range("bytes=18446744073709551615-", max));
  // Empty content has no byte to name, so even the suffix form, which is otherwise cut to fit,
  // gives nothing.
  EXPECT_FALSE(parse_range("bytes=0-", 0));
  EXPECT_FALSE(parse_range("bytes=-5", 0));
}

TEST(Token, ComparedWhole) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(token_matches(token, token));
  EXPECT_FALSE(token_matches(token + "0", token));
  EXPECT_FALSE(token_matches(token.substr(1), token));
  EXPECT_FALSE(token_matches("", token));
  // Same length and the same first 31 characters: only the last one, f, is changed, so a
  // comparison that stops early would accept it.
  std::string other = token;
  other[31] = '0';
  EXPECT_FALSE(token_matches(other, token));
}

// The port may be left out, but if given it must be the server's own. Names match exactly, so
// upper case, another loopback address and the IPv6 form are all refused.
TEST(HostCheck, Table) {
  const struct {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1", true},      {"127.0.0.1:8791", true},     {"localhost", true},
      {"localhost:8791", true}, {"127.0.0.1:8790", false},    {"localhost:80", false},
      {"evil.example", false},  {"evil.example:8791", false}, {"", false},
      {"LOCALHOST", false},     {"127.0.0.2", false},         {"[::1]:8791", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host_allowed(c.host, 8791), c.ok) << c.host;
  // An origin is held to more than a host: scheme, host and port must all be there and match as
  // text, so https or a trailing slash is enough to refuse it.
  const struct {
    const char* origin;
    bool ok;
  } origins[] = {
      {"http://127.0.0.1:8791", true},
      {"http://localhost:8791", true},
      // Without a port: a page served on port 80, not ours.
      {"http://127.0.0.1", false},
      {"http://localhost", false},
      {"http://127.0.0.1:80", false},
      {"http://localhost:8790", false},
      {"http://127.0.0.1:8791/", false},
      {"null", false},
      {"", false},
      {"https://127.0.0.1:8791", false},
      {"http://evil.example", false},
      {"http://evil.example:8791", false},
  };
  for (const auto& c : origins) EXPECT_EQ(origin_allowed(c.origin, 8791), c.ok) << c.origin;
}

// The key is the time in tenths of a second, rounded to a whole number: 1.26 gives 12.6 and so 13.
TEST(Thumbnails, TimeKeysAndStart) {
  EXPECT_EQ(thumb_time_key(2.0), "20");
  EXPECT_EQ(thumb_time_key(1.26), "13");
  // Ties go to the even neighbour: 2.5 becomes 2 here, and 3.5 becomes 4 in the next line.
  EXPECT_EQ(thumb_time_key(0.25), "2");
  EXPECT_EQ(thumb_time_key(0.35), "4");
  EXPECT_EQ(thumb_time_key(-3), "-30");
  // -0.1 rounds to a negative zero, which must not show up as "-0" in the key.
  EXPECT_EQ(thumb_time_key(-0.01), "0");
}

// The whole text must be one finite number. Trailing text, nan, inf and 1e999, which is too large
// for a double, all count as no time, just like an absent parameter.
TEST(Thumbnails, TimeParameter) {
  const struct {
    std::optional<std::string> text;
    std::optional<double> t;
  } cases[] = {
      {"1.26", 1.26},
      {"-3", -3.0},
      {"2", 2.0},
      {".5", 0.5},
      {"1e1", 10.0},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"1e999", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1.2.3", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = thumb_time_param(c.text);
    ASSERT_EQ(t.has_value(), c.t.has_value()) << c.text.value_or("(absent)");
    if (t) {
      EXPECT_DOUBLE_EQ(*t, *c.t);
    }
  }
}

// The match is by exact lower-case name; whatever is not recognised, "WAV" and the empty name
// included, falls back to audio/mp4.
TEST(Media, MicContentTypes) {
  EXPECT_EQ(mic_content_type("opus"), "audio/ogg");
  EXPECT_EQ(mic_content_type("wav"), "audio/wav");
  EXPECT_EQ(mic_content_type("mp3"), "audio/mpeg");
  EXPECT_EQ(mic_content_type("aac"), "audio/aac");
  EXPECT_EQ(mic_content_type("m4a"), "audio/mp4");
  EXPECT_EQ(mic_content_type("WAV"), "audio/mp4");
  EXPECT_EQ(mic_content_type(""), "audio/mp4");
}

TEST(ClipList, DayFilter) {
  using Day = std::optional<std::string>;
  const struct {
    Day value;
    Day day;
  } cases[] = {
      // Every day: no value, an empty one, "todos".
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"todos", std::nullopt},
      // Anything else names a day folder, as it stands.
      {"2026-12-04", "2026-12-04"},
      {"Todos", "Todos"},
      {" ", " "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clip_day_filter(c.value), c.day) << c.value.value_or("(none)");
}

// Higher scores come first. a and d tie at 50 and keep their order; b has no score and e has one
// as text, "90", which counts as none, so both go last in the order they came.
TEST(ClipList, RankKeepsTiesAndPutsUnscoredLast) {
  std::vector<Json> s = {
      Json{{"id", "a"}, {"puntuacion", 50}},   Json{{"id", "b"}},
      Json{{"id", "c"}, {"puntuacion", 80}},   Json{{"id", "d"}, {"puntuacion", 50}},
      Json{{"id", "e"}, {"puntuacion", "90"}},
  };
  rank_summaries(s);
  const char* order[] = {"c", "a", "d", "b", "e"};
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i]["id"], order[i]);
    EXPECT_EQ(s[i]["rank"], static_cast<int>(i + 1));
    EXPECT_EQ(s[i].items().begin().key(), "id");
    // The rank is the last key of each object, with id still the first.
    EXPECT_EQ((--s[i].end()).key(), "rank");
  }
}

// What an action gets from the body, or why no action runs.
TEST(ActionBody, Table) {
  // 600 levels are refused and 512 accepted. The same 600 brackets inside a string value are plain
  // text, not nesting, so the last row passes.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::string just_deep_enough = std::string(512, '[') + std::string(512, ']');
  const struct {
    std::string text;
    // False means the body did not arrive complete; it is then refused as too large, even if the
    // part at hand is empty or parses.
    bool whole;
    // No value here marks a row that must be refused. A blank body is not one of them: it counts
    // as an empty object, unless it is over the size limit.
    std::optional<Json> body;
    std::string_view refusal;
  } cases[] = {
      {"", true, Json::object(), ""},
      {" \r\n\t", true, Json::object(), ""},
      {R"({"video":{"codificador":"x264"}})", true, Json{{"video", {{"codificador", "x264"}}}}, ""},
      {"[1,2]", true, Json::array({1, 2}), ""},
      {"\"texto\"", true, Json("texto"), ""},
      {R"({"video":{"codificador":"x264"}})", false, std::nullopt, kBodyTooLarge},
      {"", false, std::nullopt, kBodyTooLarge},
      {std::string(kBodyLimit + 1, ' '), true, std::nullopt, kBodyTooLarge},
      {"\xff{", true, std::nullopt, kBodyNotText},
      {R"({"a":)", true, std::nullopt, kBodyNotJson},
      {"{} {}", true, std::nullopt, kBodyNotJson},
      {"\xEF\xBB\xBF{}", true, std::nullopt, kBodyNotJson},
      {deep, true, std::nullopt, kBodyTooDeep},
      {R"({"firma":")" + deep + R"("})", true, Json{{"firma", deep}}, ""},
  };
  for (const auto& c : cases) {
    auto got = action_body(c.text, c.whole);
    if (c.body) {
      // The message is only evaluated when the assertion fails, which is the one case where
      // error() may be read.
      ASSERT_TRUE(got) << c.text.substr(0, 40) << ": " << got.error();
      EXPECT_EQ(*got, *c.body) << c.text.substr(0, 40);
    } else {
      ASSERT_FALSE(got) << c.text.substr(0, 40);
      EXPECT_EQ(got.error(), c.refusal) << c.text.substr(0, 40);
    }
  }
  EXPECT_TRUE(action_body(just_deep_enough, true));
}
