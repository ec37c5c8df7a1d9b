/*
 * Checks how the kills, cuts and AI notes of a clip turn into a timeline, and how slow windows
 * divide that timeline into segments. The Plan tests fill in a clip record and pass it with a
 * duration to clip_auto_plan or auto_slow_windows, then compare the kept span, segments, slow
 * windows, cover and labels. The SlowSpans and IntervalsMerge tests call the two lower steps
 * directly, with no clip. Expected times are seconds of the source clip; only salida counts
 * seconds of playback.
 */
#include <gtest/gtest.h>

#include "edit/edit.h"
#include "support.h"

namespace tlv::edit {
namespace {

using testing::clip_in;
using testing::default_slow;
using testing::kill_at;

// One expected segment: from a to b at speed v. It stays an aggregate so that the tables can write
// it as a brace list.
struct Seg {
  double a, b, v;
};

// The size check comes first because the loop indexes both lists. Being an ASSERT, it leaves only
// this helper on failure, so the calling test runs on.
void expect_segments(const std::vector<RenderSegment>& got, const std::vector<Seg>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(got[i].a, want[i].a);
    EXPECT_DOUBLE_EQ(got[i].b, want[i].b);
    EXPECT_DOUBLE_EQ(got[i].velocidad, want[i].v);
  }
}

class Plan : public ::testing::Test {
 protected:
  testing::TempFolder tmp;
  // Declared after tmp because its initializer uses tmp.path(); members are built in declaration
  // order.
  clips::ClipRecord clip = clip_in(tmp.path());
};

TEST_F(Plan, OneKillGivesFiveSegmentsAndAboutEightSeconds) {
  clip.kills = {kill_at(20)};
  EditTimeline plan = clip_auto_plan(clip, 60, default_slow());
  EXPECT_DOUBLE_EQ(plan.inicio, 17);
  EXPECT_DOUBLE_EQ(plan.fin, 22.5);
  // The window is 19 to 20.35, 1 s before the kill and 0.35 s after. A 0.22 s ramp on each side
  // runs at the mean of the two speeds, (1 + 0.35) / 2 = 0.675.
  expect_segments(plan.tramos, {{17, 18.78, 1.0},
                                {18.78, 19, 0.675},
                                {19, 20.35, 0.35},
                                {20.35, 20.57, 0.675},
                                {20.57, 22.5, 1.0}});
  // Each segment's length divided by its speed, added up: 1.78 + 0.326 + 3.857 + 0.326 + 1.93 is
  // about 8.22 s.
  EXPECT_NEAR(plan.salida, 8.22, 0.005);
  ASSERT_EQ(plan.lentos.size(), 1u);
  EXPECT_DOUBLE_EQ(plan.lentos[0].first, 19);
  EXPECT_DOUBLE_EQ(plan.lentos[0].second, 20.35);
  ASSERT_EQ(plan.momentos.size(), 1u);
  EXPECT_EQ(plan.momentos[0].texto, "Baja: Rival");
  EXPECT_DOUBLE_EQ(plan.portada, 20);
}

TEST_F(Plan, KeptSpanAroundMomentsAndCuts) {
  struct Case {
    const char* name;
    double duration;
    std::vector<double> kills;
    std::optional<double> killcam;
    std::optional<double> derribo;
    double inicio, fin;
  };
  // The span runs from 3 s before the first moment to 2.5 s after the last, so a kill at 20 gives
  // 17 to 22.5. A killcam or own down at 21 ends it 0.2 s earlier, at 20.8; those 3.8 s are under
  // the 5 s minimum, and since the end is fixed by the cut, the start moves back to 15.8.
  const Case cases[] = {
      {"killcam after the kill cuts, then widens backwards", 60, {20}, 21, {}, 15.8, 20.8},
      {"own down after the kill cuts the same way", 60, {20}, {}, 21, 15.8, 20.8},
      {"killcam before the last moment does not cut", 60, {20}, 18, {}, 17, 22.5},
      {"no moments: the whole clip", 40, {}, {}, {}, 0, 40},
      {"a 3 s clip cannot grow past its end", 3, {}, {}, {}, 0, 3},
      {"short span widens forwards at the start", 60, {1}, {}, {}, 0, 5},
      {"a cut right after the kill keeps at least 1 s", 60, {0.5}, 0.6, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clip is shared by all rows, and kills are appended, so the last row's must go first.
    clip.kills.clear();
    for (double t : c.kills) clip.kills.push_back(kill_at(t));
    clip.killcam = c.killcam;
    clip.derribo = c.derribo;
    EditTimeline plan = clip_auto_plan(clip, c.duration, default_slow());
    EXPECT_NEAR(plan.inicio, c.inicio, 1e-9);
    EXPECT_NEAR(plan.fin, c.fin, 1e-9);
  }
}

TEST_F(Plan, NoMomentsPlaysTheWholeClipAtNormalSpeed) {
  EditTimeline plan = clip_auto_plan(clip, 40, default_slow());
  expect_segments(plan.tramos, {{0, 40, 1.0}});
  EXPECT_TRUE(plan.lentos.empty());
  EXPECT_DOUBLE_EQ(plan.portada, 20);
  EXPECT_DOUBLE_EQ(plan.salida, 40);
}

TEST_F(Plan, CoverSecond) {
  struct Case {
    const char* name;
    std::vector<clips::KillRecord> kills;
    const char* ia;
    double cover;
  };
  clips::KillRecord head = kill_at(20);
  head.medallas = {"HEADSHOT"};
  clips::KillRecord wall = kill_at(21);
  wall.medallas = {"WALLBANG"};
  clips::KillRecord longshot = kill_at(19);
  longshot.medallas = {"LONGSHOT"};
  // In the second row the heavier medal belongs to the earlier kill, which shows that weight is
  // compared before time. The cover of 5 moves to 17, the start of the kept span.
  const Case cases[] = {
      {"equal medal weights: the later kill", {head, wall}, nullptr, 21},
      {"heavier medals win", {longshot, head}, nullptr, 19},
      {"an AI cover before the span is clamped", {kill_at(20)}, R"({"portada":5})", 17},
      {"an AI cover as text is ignored", {kill_at(20)}, R"({"portada":"5"})", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clip.kills = c.kills;
    clip.ia.reset();
    if (c.ia) clip.ia = Json::parse(c.ia);
    EXPECT_DOUBLE_EQ(clip_auto_plan(clip, 60, default_slow()).portada, c.cover);
  }
}

TEST_F(Plan, AiImpactsDecideWithoutRecorderEvidence) {
  clip.kills = {kill_at(20, "Rival", "ia")};
  clip.ia = Json::parse(
      R"({"impactos":[{"segundo":10,"tipo":"derribo","motivo":"Lo tumbas"},{"segundo":30,"importancia":2}]})");
  // The typed impact at 10 gets the slow window, 0.35 s before to 0.45 s after. The kill at 20
  // gets none here, yet it is still a moment and carries the end to 22.5. The impact at 30 has no
  // type and adds neither a window nor length.
  EditTimeline plan = clip_auto_plan(clip, 60, default_slow());
  ASSERT_EQ(plan.lentos.size(), 1u);
  EXPECT_DOUBLE_EQ(plan.lentos[0].first, 9.65);
  EXPECT_DOUBLE_EQ(plan.lentos[0].second, 10.45);
  ASSERT_EQ(plan.momentos.size(), 2u);
  EXPECT_EQ(plan.momentos[0].texto, "Lo tumbas");
  EXPECT_EQ(plan.momentos[1].texto, "Baja: Rival");
  EXPECT_DOUBLE_EQ(plan.inicio, 7);
  EXPECT_DOUBLE_EQ(plan.fin, 22.5);
}

TEST(SlowSpans, Layout) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> pieces, windows;
    double speed;
    std::vector<Seg> want;
  };
  // Windows are clipped to the piece and joined across small gaps before ramps are laid. In the
  // second row the 0.35 s gap holds a full 0.22 s ramp out, which leaves 0.13 s for the ramp in.
  const Case cases[] = {
      {"windows 0.25 s apart merge into one stretch",
       {{10, 20}},
       {{12, 13}, {13.25, 14}},
       0.35,
       {{10, 11.78, 1}, {11.78, 12, 0.675}, {12, 14, 0.35}, {14, 14.22, 0.675}, {14.22, 20, 1}}},
      {"0.35 s apart: full ramp then a ramp cut to 0.13 s",
       {{10, 20}},
       {{12, 13}, {13.35, 14}},
       0.35,
       {{10, 11.78, 1},
        {11.78, 12, 0.675},
        {12, 13, 0.35},
        {13, 13.22, 0.675},
        {13.22, 13.35, 0.675},
        {13.35, 14, 0.35},
        {14, 14.22, 0.675},
        {14.22, 20, 1}}},
      {"a window clipped to 0.15 s or less is dropped", {{0, 10}}, {{9.9, 12}}, 0.35, {{0, 10, 1}}},
      {"a piece shorter than 0.05 s yields nothing", {{5, 5.04}}, {}, 0.35, {}},
      {"speed 0.05 runs at 0.1 with ramps at 0.55",
       {{0, 3}},
       {{1, 2}},
       0.05,
       {{0, 0.78, 1}, {0.78, 1, 0.55}, {1, 2, 0.1}, {2, 2.22, 0.55}, {2.22, 3, 1}}},
      {"a window at the piece start has no ramp before it",
       {{1, 4}},
       {{0, 2}},
       0.35,
       {{1, 2, 0.35}, {2, 2.22, 0.675}, {2.22, 4, 1}}},
      {"pieces play in the given order", {{20, 25}, {5, 10}}, {}, 0.35, {{20, 25, 1}, {5, 10, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_segments(slow_spans(c.pieces, c.windows, c.speed).tramos, c.want);
  }
}

TEST(IntervalsMerge, TouchingAndLabels) {
  auto one = intervals_merge({{"X", 1, 2}, {"X", 2.0000005, 3}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].label, "X");
  EXPECT_DOUBLE_EQ(one[0].b, 3);

  auto joined = intervals_merge({{"X", 1, 2}, {"Y", 1.5, 2.5}});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].label, "X + Y");
  EXPECT_DOUBLE_EQ(joined[0].a, 1);
  EXPECT_DOUBLE_EQ(joined[0].b, 2.5);

  // Empty labels add nothing, and "Baj" is not appended because "Baja" already contains it.
  auto labels = intervals_merge({{"", 0, 1}, {"Baja", 0.5, 1}, {"", 0.6, 0.9}, {"Baj", 0.7, 1.5}});
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].label, "Baja");

  auto apart = intervals_merge({{"X", 1, 2}, {"Y", 2.1, 3}});
  EXPECT_EQ(apart.size(), 2u);
}

TEST_F(Plan, ProposalPiecesAndSlowParts) {
  struct Case {
    const char* name;
    double kill;
    std::size_t pieces;
    bool leading_cut;
  };
  // The span starts 3 s before the kill, so these rows lie on either side of the 0.05 s below
  // which no leading cut is made.
  const Case cases[] = {
      {"span from 0.04 s: no leading cut piece", 3.04, 2, false},
      {"span from 0.06 s: a leading cut piece", 3.06, 3, true},
      {"span inside the clip: three pieces", 20, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clip.kills = {kill_at(c.kill)};
    EditRecord proposal = auto_slow_windows(clip, 60, default_slow());
    ASSERT_EQ(proposal.piezas.size(), c.pieces);
    EXPECT_EQ(!proposal.piezas[0].on, c.leading_cut);
    EXPECT_TRUE(proposal.musica.empty());
    EXPECT_FALSE(proposal.microfono.has_value());
  }
  // The windows 19 to 20.35 and 19.5 to 20.85 overlap, so they become one part that carries both
  // labels.
  clip.kills = {kill_at(20), kill_at(20.5, "Otro")};
  EditRecord proposal = auto_slow_windows(clip, 60, default_slow());
  ASSERT_EQ(proposal.lentos.size(), 1u);
  EXPECT_EQ(proposal.lentos[0].evento, "Baja: Rival + Baja: Otro");
  EXPECT_DOUBLE_EQ(proposal.lentos[0].a, 19);
  EXPECT_DOUBLE_EQ(proposal.lentos[0].b, 20.85);
}

}  // namespace
}  // namespace tlv::edit
