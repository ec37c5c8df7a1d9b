/*
 * Covers the planning of a montage from chosen kills: which sounds and visuals the recipe's rules
 * give them, which kills share a cut, where that cut starts and ends, and which parts run slowly.
 * The early tests call each step alone with hand-made kills. The SegmentCase tests then run the
 * steps together through plan_segment_build and look at the resulting timeline. Times are seconds
 * within the clip, and kills refer to their clip by index.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/folders.h"
#include "base/text.h"
#include "common/json.h"
#include "director/internal.h"
#include "support/program_folder.h"

namespace tlv::director {
namespace {

using clips::ClipRecord;

// Kills and effects written short: "golpe@1.5" for a sound, "zoom!" for a
// strong visual.
std::vector<std::string> sounds(const PlanKill& k) {
  std::vector<std::string> out;
  // to_string writes six decimals, so the first three characters give one decimal, cut and not
  // rounded: 1.5 reads "1.5", and 1.29 would read "1.2".
  for (const EffectSound& s : k.sonidos) out.push_back(s.nombre + "@" + std::to_string(s.volumen).substr(0, 3));
  return out;
}
std::vector<std::string> visuals(const PlanKill& k) {
  std::vector<std::string> out;
  for (const EffectVisual& v : k.visuales) out.push_back(v.nombre + (v.fuerte ? "!" : ""));
  return out;
}

// Sets just what the rules and the grouping look at; tests that need more, such as impacto, set it
// afterwards.
PlanKill kill(std::size_t clip, double disparo, bool headshot = false, bool larga = false) {
  PlanKill k;
  k.clip = clip;
  k.disparo = disparo;
  k.headshot = headshot;
  k.larga = larga;
  return k;
}

TEST(Effects, RuleCases) {
  // Clip 0 has one kill, clip 1 two kills, clip 2 one kill.
  std::vector<ClipRecord> clips(3);
  // The counts matter to "multibaja": a single chosen kill of clip 1 already matches, because the
  // clip itself has two.
  clips[0].kills.resize(1);
  clips[1].kills.resize(2);
  clips[2].kills.resize(1);
  struct Expected {
    std::vector<std::string> sonidos, visuales, reglas;
  };
  struct Case {
    const char* name;
    const char* rules;
    std::vector<PlanKill> kills;
    std::vector<Expected> expected;
  };
  // A kill collects from all the specific rules it matches, in list order, and a name already
  // taken is not added again. So in the third case "destello" stays weak although the last rule
  // repeats it, while "sacudida" arrives strong. A general rule is used when no specific one
  // matched, and then just the first of them: in the long-shot case the unknown "nunca" gives
  // "golpe", and the "explosion" after it is not used.
  const std::vector<Case> cases = {
      {"the general rule only for kills no specific rule took",
       R"([{"cuando":"baja","sonidos":["explosion"]},
           {"cuando":"headshot","sonidos":["golpe"],"visuales":["zoom"]}])",
       {kill(0, 1, true), kill(2, 5)},
       {{{"golpe@1.0"}, {"zoom!"}, {"tiro a la cabeza"}}, {{"explosion@1.0"}, {}, {"cada baja"}}}},
      {"the first rule naming a sound sets its volume",
       R"([{"cuando":"primera","sonidos":["explosion"],"volumen":0.8},
           {"cuando":"headshot","sonidos":["explosion","whoosh"],"volumen":1.5}])",
       {kill(0, 1, true)},
       {{{"explosion@0.8", "whoosh@1.5"}, {}, {"primera baja", "tiro a la cabeza"}}}},
      {"first and last on one kill; the last rule's visuals are strong",
       R"([{"cuando":"primera","visuales":["destello"]},
           {"cuando":"ultima","visuales":["destello","sacudida"]}])",
       {kill(0, 1)},
       {{{}, {"destello", "sacudida!"}, {"primera baja", "última baja"}}}},
      {"volume 1.3 makes a general rule strong",
       R"([{"cuando":"baja","visuales":["zoom"],"volumen":1.3}])", {kill(0, 1)},
       {{{}, {"zoom!"}, {"cada baja"}}}},
      {"volume just under 1.3", R"([{"cuando":"baja","visuales":["zoom"],"volumen":1.29}])",
       {kill(0, 1)}, {{{}, {"zoom"}, {"cada baja"}}}},
      {"multi-kill by the clip's own kills or by two chosen kills of one clip",
       R"([{"cuando":"multibaja","sonidos":["fuegos"]}])",
       {kill(0, 1), kill(1, 2), kill(2, 3), kill(2, 4)},
       {{{}, {}, {}}, {{"fuegos@1.0"}, {}, {"multibaja"}}, {{"fuegos@1.0"}, {}, {"multibaja"}},
        {{"fuegos@1.0"}, {}, {"multibaja"}}}},
      {"long shots; unknown or missing cuando is the general rule; other elements never match",
       R"([7,{"cuando":"larga_distancia","sonidos":["whoosh",3]},{"cuando":"nunca","sonidos":["golpe"]},
           {"sonidos":["explosion"]},{"cuando":"baja","sonidos":["golpe"],"volumen":"x"}])",
       {kill(0, 1, false, true), kill(2, 2)},
       {{{"whoosh@1.0"}, {}, {"larga distancia"}}, {{"golpe@1.0"}, {}, {"cada baja"}}}},
      {"rules that are not a list", R"({"cuando":"baja","sonidos":["golpe"]})", {kill(0, 1)},
       {{{}, {}, {}}}},
  };
  for (const Case& c : cases) {
    std::vector<PlanKill> kills = c.kills;
    // Works in place, hence the copy of the case's kills above.
    plan_effects(kills, clips, json_parse(c.rules).value());
    // Stops here on a different size, since the loop indexes both lists with the same i.
    ASSERT_EQ(kills.size(), c.expected.size());
    for (std::size_t i = 0; i < kills.size(); ++i) {
      EXPECT_EQ(sounds(kills[i]), c.expected[i].sonidos) << c.name << " #" << i;
      EXPECT_EQ(visuals(kills[i]), c.expected[i].visuales) << c.name << " #" << i;
      EXPECT_EQ(kills[i].reglas, c.expected[i].reglas) << c.name << " #" << i;
    }
  }
}

// Arguments are the rules, the position to start from, the kills, the kill's index and the clips.
// From 1 the search steps over the general "baja" and answers 2, because a lone kill is the first
// as well as the last. Position 4 is past the end and gives nullopt.
TEST(Effects, NextMatchingRuleFromAPosition) {
  const std::vector<ClipRecord> clips(1);
  const std::vector<PlanKill> kills = {kill(0, 1, true)};
  const Json rules = json_parse(
      R"([{"cuando":"headshot"},{"cuando":"baja"},{"cuando":"primera"},{"cuando":"ultima"}])").value();
  EXPECT_EQ(effect_when_parse(rules, 0, kills, 0, clips), 0u);
  EXPECT_EQ(effect_when_parse(rules, 1, kills, 0, clips), 2u);
  EXPECT_EQ(effect_when_parse(rules, 4, kills, 0, clips), std::nullopt);
  EXPECT_EQ(effect_rule_label(Json(nullptr)), "cada baja");
}

// Groups are half-open index ranges: {0, 2} holds kills 0 and 1. The gap is measured from the
// previous kill, not from the start of the group, so 1.0, 9.99 and 18.98 stay together over almost
// 18 s. A gap of exactly 9 s splits. Kills of one clip with another clip's kill between them are
// not joined again.
TEST(Cuts, GroupsOfOneClipUnderNineSeconds) {
  struct Case {
    std::vector<PlanKill> kills;
    std::vector<std::pair<std::size_t, std::size_t>> groups;
  };
  for (const Case& c : {
           Case{{kill(0, 10.0), kill(0, 18.9), kill(0, 28.0)}, {{0, 2}, {2, 3}}},
           Case{{kill(0, 10.0), kill(1, 11.0), kill(0, 12.0)}, {{0, 1}, {1, 2}, {2, 3}}},
           Case{{kill(0, 1.0), kill(0, 9.99), kill(0, 18.98)}, {{0, 3}}},
           Case{{kill(0, 1.0), kill(0, 10.0)}, {{0, 1}, {1, 2}}},
           Case{{}, {}},
       }) {
    EXPECT_EQ(kill_groups(c.kills), c.groups);
  }
}

TEST(Cuts, BoundsCases) {
  struct Case {
    const char* name;
    // A killcam or downing after the last kill pulls the end to 0.3 s before it, the earlier of
    // the two deciding: 14.0 gives 13.7. At least 0.5 s after the kill is kept, so 13.2 gives 13.5
    // and not 12.9. One before the last kill is ignored.
    std::optional<double> killcam, derribo;
    double duration, first_disparo, window_start, last_second;
    double start, end;
  };
  // In the last case the end, 5.0, lies before the start, 7.4. The bounds may come out reversed,
  // and whoever uses them has to expect that.
  for (const Case& c : {
           Case{"plain", {}, {}, 30, 10.0, 9.5, 13.0, 7.4, 14.8},
           Case{"the window starts earlier than the shot", {}, {}, 30, 10.0, 8.0, 13.0, 6.4, 14.8},
           Case{"killcam a second after", 14.0, {}, 30, 10.0, 9.5, 13.0, 7.4, 13.7},
           Case{"killcam just after: half a second kept", 13.2, {}, 30, 10.0, 9.5, 13.0, 7.4, 13.5},
           Case{"killcam before the last kill", 12.0, {}, 30, 10.0, 9.5, 13.0, 7.4, 14.8},
           Case{"killcam beyond the end", 15.2, {}, 30, 10.0, 9.5, 13.0, 7.4, 14.8},
           Case{"a downing after the killcam is looked at too", 14.5, 14.0, 30, 10.0, 9.5, 13.0,
                7.4, 13.7},
           Case{"first kill at one second", {}, {}, 30, 1.0, 0.5, 1.0, 0.0, 2.8},
           Case{"the clip ends first", {}, {}, 14.0, 10.0, 9.5, 13.0, 7.4, 14.0},
           Case{"a kill after the clip's known end", {}, {}, 5.0, 10.0, 9.5, 13.0, 7.4, 5.0},
       }) {
    clips::ClipRecord clip;
    clip.killcam = c.killcam;
    clip.derribo = c.derribo;
    const CutBounds cut = cut_bounds(clip, c.duration, c.first_disparo, c.window_start, c.last_second);
    EXPECT_NEAR(cut.start, c.start, 1e-9) << c.name;
    EXPECT_NEAR(cut.end, c.end, 1e-9) << c.name;
  }
}

TEST(Cuts, SlowPartsClippedKeptAndMerged) {
  // The flag that marks an AI kill; its wide window {0, 100} below would otherwise swallow all the
  // others.
  PlanKill ai = kill(0, 10.0);
  ai.impacto = true;
  const std::vector<PlanKill> group = {kill(0, 5.0), ai, kill(0, 11.0), kill(0, 20.0)};
  // The AI kill's own window replaces the given one.
  const std::vector<std::pair<double, double>> windows = {
      {2.0, 6.0}, {0.0, 100.0}, {10.4, 11.5}, {19.95, 21.0}};
  // The bounds 4.0 to 20.05 trim the first window to 4.0-6.0 and leave just 0.1 s of the last,
  // which is dropped as too short. The AI kill's own window starts at 9.65, 0.35 s before the
  // shot, and overlaps the one from 10.4, so the two become 9.65-11.5.
  const auto parts = cut_slow_parts(group, windows, {4.0, 20.05});
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_DOUBLE_EQ(parts[0].a, 4.0);
  EXPECT_DOUBLE_EQ(parts[0].b, 6.0);
  EXPECT_DOUBLE_EQ(parts[1].a, 9.65);
  EXPECT_DOUBLE_EQ(parts[1].b, 11.5);
}

}  // namespace
}  // namespace tlv::director

namespace tlv::director {
namespace {

// A clip with kills at 10 s and 12 s and no downs: each kill's window is
// [t - 1, t + 0.35]. The data folder is a throw-away one, so no flash cache.
struct SegmentCase : ::testing::Test {
  // Must stay ahead of root, which is initialised from it: members are built in the order they are
  // declared.
  test::ProgramFolder folder_{"tlv-director-cut-"};
  const std::filesystem::path root = folder_.path();
  clips::ClipRecord clip;
  std::vector<PlanKill> group;
  clips::SlowMotionSettings settings;
  SegmentCase() {
    std::filesystem::create_directories(root / "data");
    clip.id = "2026-12-01/Bajas/a.mp4";
    clip.kills.resize(2);
    clip.kills[0].segundo = 10.0;
    clip.kills[1].segundo = 12.0;
    for (std::size_t k = 0; k < 2; ++k) {
      PlanKill kill;
      // An arbitrary index that the segment has to carry through; the clip itself is passed
      // separately.
      kill.clip = 3;
      kill.kill = k;
      // Puts the shots at 9.85 and 11.85, a little before the kills' own seconds, so a mix-up of
      // the two times shows in the expected numbers.
      kill.disparo = clip.kills[k].segundo - 0.15;
      group.push_back(kill);
    }
  }
  ~SegmentCase() override {
  }
};

TEST_F(SegmentCase, OnePieceFromBeforeTheFirstShotToAfterTheLastKill) {
  const PlanSegment cut = plan_segment_build(clip, 3, 30.0, group, false, settings);
  EXPECT_EQ(cut.clip, 3u);
  EXPECT_EQ(cut.kills.size(), 2u);
  ASSERT_EQ(cut.timeline.tramos.size(), 1u);
  // The first shot at 9.85 less 2.6 gives 7.25, and the last kill at 12.0 plus 1.8 gives 13.8. At
  // normal speed the output lasts the difference, 6.55.
  EXPECT_NEAR(cut.timeline.tramos[0].a, 7.25, 1e-9);
  EXPECT_NEAR(cut.timeline.tramos[0].b, 13.8, 1e-9);
  EXPECT_EQ(cut.timeline.tramos[0].velocidad, 1.0);
  EXPECT_NEAR(cut.timeline.salida, 6.55, 1e-9);
  EXPECT_TRUE(cut.timeline.lentos.empty());
}

TEST_F(SegmentCase, SlowPartsAroundEachKillLengthenTheCut) {
  const PlanSegment cut = plan_segment_build(clip, 3, 30.0, group, true, settings);
  // The windows 9.0-10.35 and 11.0-12.35 do not touch, so they stay two parts. Playing them slowly
  // makes the output longer than the 6.55 s of the source.
  ASSERT_EQ(cut.timeline.lentos.size(), 2u);
  EXPECT_NEAR(cut.timeline.lentos[0].first, 9.0, 1e-9);
  EXPECT_NEAR(cut.timeline.lentos[1].second, 12.35, 1e-9);
  EXPECT_GT(cut.timeline.salida, 6.55);
}

TEST_F(SegmentCase, CutsTooShortOrPastTheClipsEndHaveNoPieces) {
  // The cut would start at 7.25. A clip of 5.0 s ends before that, and one of 7.28 s leaves 0.03
  // s, too little for a piece. Both give an empty timeline of length 0 instead of an error.
  for (double duration : {5.0, 7.28}) {
    const PlanSegment cut = plan_segment_build(clip, 3, duration, group, true, settings);
    EXPECT_TRUE(cut.timeline.tramos.empty()) << duration;
    EXPECT_EQ(cut.timeline.salida, 0.0) << duration;
  }
}

}  // namespace
}  // namespace tlv::director
