/*
 * Checks how statistics written as one JSON object per line become two maps, matches by id and
 * lines grouped by clip, and how kills are then picked from a list of such lines. Most tests hand
 * text straight to the parser, and one goes through the loader, which reads the file from a
 * folder. A recurring rule is that a bad line costs nothing but itself.
 */
#include <gtest/gtest.h>

#include "clips/clips.h"
#include "support.h"

namespace tlv::clips {
namespace {

// One line can feed both maps: the p2 line is a match and also belongs to c2. The type is compared
// with its case, so "Partida" adds no match and the count stays at two.
TEST(ClipStats, MatchAndClipLines) {
  ClipStats stats = clip_stats_parse(
      "{\"tipo\":\"partida\",\"partida\":\"p1\",\"modo\":\"A\"}\n"
      "{\"tipo\":\"baja\",\"clip\":\"c1\",\"partida\":\"p1\"}\n"
      "{\"tipo\":\"partida\",\"partida\":\"p1\",\"modo\":\"B\"}\n"
      "{\"tipo\":\"partida\",\"partida\":7,\"clip\":\"c2\"}\n"
      "{\"tipo\":\"partida\",\"partida\":\"p2\",\"clip\":\"c2\"}\n"
      "{\"tipo\":\"Partida\",\"partida\":\"p3\"}\n"
      "{\"tipo\":\"baja\",\"clip\":\"c1\",\"n\":2}");  // last line without LF
  ASSERT_EQ(stats.partidas.size(), 2u);
  EXPECT_EQ(stats.partidas.at("p1")["modo"], "B");  // the later line wins
  EXPECT_TRUE(stats.partidas.contains("p2"));       // also a clip line
  ASSERT_EQ(stats.por_clip.at("c1").size(), 2u);
  EXPECT_EQ(stats.por_clip.at("c1")[1]["n"], 2);
  EXPECT_EQ(stats.por_clip.at("c2").size(), 2u);  // a number "partida" is still a clip line
}

// The blank line, the plain text and the cut last line are dropped without an error, and the two
// good lines keep their order. CRLF endings must give the same result as LF.
TEST(ClipStats, CrLfAndBrokenLines) {
  std::string lf = "{\"clip\":\"a\",\"k\":1}\n\nnot json\n{\"clip\":\"a\",\"k\":2}\n{\"clip\":";
  std::string crlf =
      "{\"clip\":\"a\",\"k\":1}\r\n\r\nnot json\r\n{\"clip\":\"a\",\"k\":2}\r\n{\"clip\":";
  for (const std::string& text : {lf, crlf}) {
    ClipStats stats = clip_stats_parse(text);
    ASSERT_EQ(stats.por_clip.at("a").size(), 2u);
    EXPECT_EQ(stats.por_clip.at("a")[0]["k"], 1);
    EXPECT_EQ(stats.por_clip.at("a")[1]["k"], 2);
  }
}

TEST(ClipStats, InvalidUtf8LineIsSkippedAlone) {
  // A character cut by the recorder spoils its own line only.
  std::string text =
      "{\"tipo\":\"partida\",\"partida\":\"p1\"}\n"
      "{\"clip\":\"a\",\"enemigo\":\"\xC3\"}\n"
      "{\"clip\":\"a\",\"enemigo\":\"b\"}\n"
      "{\"clip\":\"b\",\"enemigo\":\"\xE2\x82";
  // Of the three clip lines, the one with the lone \xC3 byte and the unfinished last one are
  // dropped, so clip "a" keeps one line and clip "b" gets no entry at all.
  ClipStats stats = clip_stats_parse(text);
  EXPECT_EQ(stats.partidas.size(), 1u);
  ASSERT_EQ(stats.por_clip.at("a").size(), 1u);
  EXPECT_EQ(stats.por_clip.at("a")[0]["enemigo"], "b");
  EXPECT_FALSE(stats.por_clip.contains("b"));
}

// The loader takes the folder, not the file. An absent folder gives empty maps instead of an
// error.
TEST(ClipStats, MissingFileGivesEmptyMaps) {
  testing::TempFolder tmp;
  ClipStats stats = clip_stats_load(tmp.path() / "nada");
  EXPECT_TRUE(stats.partidas.empty());
  EXPECT_TRUE(stats.por_clip.empty());
  testing::write_text(tmp.path() / "estadisticas.jsonl", "{\"clip\":\"x\"}\n");
  EXPECT_EQ(clip_stats_load(tmp.path()).por_clip.size(), 1u);
}

// A kill is left out when its enemy name is a placeholder such as "danger". A blank name or a
// number is no placeholder, so those kills stay, in their original order.
TEST(ClipStatsKills, PlaceholdersLeftOut) {
  std::vector<Json> lines = {
      Json::parse(R"({"tipo":"baja","enemigo":"danger"})"),
      Json::parse(R"({"tipo":"baja","enemigo":"  "})"),
      Json::parse(R"({"tipo":"baja","enemigo":5})"),
      Json::parse(R"({"tipo":"muerte","enemigo":"x"})"),
      Json::parse(R"({"tipo":"baja","enemigo":"Real"})"),
  };
  std::vector<Json> kills = clip_stats_kills(lines);
  ASSERT_EQ(kills.size(), 3u);
  EXPECT_EQ(kills[0]["enemigo"], "  ");
  EXPECT_EQ(kills[1]["enemigo"], 5);
  EXPECT_EQ(kills[2]["enemigo"], "Real");
}

}  // namespace
}  // namespace tlv::clips
