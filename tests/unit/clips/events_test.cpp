/*
 * Checks clip_events, which gathers kills, AI impacts, downs and the player's own death into one
 * list ordered by time, and event_window, which gives the seconds around each kind of event. Most
 * cases are about the importante flag: when two sources report the same moment, one of them
 * carries it, and recorder evidence outranks the AI. The texts are compared in full, in Spanish,
 * because the tests treat them as part of the result.
 */
#include <gtest/gtest.h>

#include "clips/clips.h"
#include "support.h"

namespace tlv::clips {
namespace {

class Events : public ::testing::Test {
 protected:
  Events() { clip.id = "2026-12-04/Bajas/x.mp4"; }
  testing::TempFolder tmp;
  ClipRecord clip;
};

// The source matters as much as the time: "mrv" marks a kill as recorder evidence, "ia" as the
// AI's own.
KillRecord kill_at(double t, const char* name, const char* source = "mrv") {
  KillRecord k;
  k.segundo = t;
  // A null name leaves enemigo empty; assigning a null pointer to a string would be undefined
  // behaviour.
  if (name) k.enemigo = name;
  k.fuente = source;
  return k;
}

TEST_F(Events, RecorderKillAndAiImpact) {
  // The kill at 12.0 and the impact at 11.9 are one moment. Both stay in the list, but the
  // recorder's kill is the important one, so the moment does not count twice.
  clip.kills = {kill_at(12.0, "Rival")};
  clip.ia = Json::parse(R"({"impactos":[{"segundo":11.9,"tipo":"baja"}]})");
  auto events = clip_events(clip);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].tipo, "impacto");
  EXPECT_EQ(events[0].texto, "Impacto que elimina (IA)");
  EXPECT_FALSE(events[0].importante);
  EXPECT_EQ(events[1].tipo, "baja");
  EXPECT_EQ(events[1].texto, "Baja: Rival");
  EXPECT_TRUE(events[1].importante);
}

TEST_F(Events, AiDecidesWithoutRecorderEvidence) {
  // The same moment with the kill credited to the AI: now the impact is important and the kill is
  // not. The impact's motivo is appended after a colon.
  clip.kills = {kill_at(12.0, "Rival", "ia")};
  clip.ia = Json::parse(R"({"impactos":[{"segundo":11.9,"tipo":"baja","motivo":"Limpio"}]})");
  auto events = clip_events(clip);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].importante);
  EXPECT_EQ(events[0].texto, "Impacto que elimina (IA): Limpio");
  EXPECT_FALSE(events[1].importante);
}

TEST_F(Events, ImpactImportance) {
  // Seven impacts give six events, because the one whose segundo is the text "6" is dropped. From
  // there on, events[5] is the impact at second 7.
  clip.ia = Json::parse(R"({"impactos":[
      {"segundo":1,"importancia":4},{"segundo":2,"importancia":4.0},{"segundo":3,"importancia":"4"},
      {"segundo":4,"tipo":"final"},{"segundo":5,"tipo":"derribo","motivo":""},{"segundo":"6"},
      {"segundo":7,"tipo":3}]})");
  auto events = clip_events(clip);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_TRUE(events[0].importante);
  // Importance counts only as a JSON integer: 4 is enough, while 4.0 and "4" are ignored.
  EXPECT_FALSE(events[1].importante);
  EXPECT_FALSE(events[2].importante);
  // The kinds "final" and "derribo" are important without any importancia value.
  EXPECT_TRUE(events[3].importante);
  EXPECT_TRUE(events[4].importante);
  // An empty motivo adds no colon to the text.
  EXPECT_EQ(events[4].texto, "Impacto que derriba (IA)");
  // A tipo that is not text falls back to the general wording instead of dropping the event.
  EXPECT_EQ(events[5].texto, "Impacto (IA)");
  EXPECT_FALSE(events[5].importante);
}

TEST_F(Events, FinishingKillAfterUnconfirmedDown) {
  clip.downs = {DownEvent{"Rival", 10.0, false}};
  // Two seconds after the down, the kill is a finishing blow. The down keeps the importance and
  // the kill is labelled as remate.
  clip.kills = {kill_at(12.0, "Rival")};
  auto events = clip_events(clip);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].tipo, "derribaste_mrv");
  EXPECT_EQ(events[0].texto, "Derribaste a Rival");
  EXPECT_TRUE(events[0].importante);
  EXPECT_EQ(events[1].texto, "Baja (remate): Rival");
  EXPECT_FALSE(events[1].importante);
  // At 1.5 s the two still count as one action, so the kill keeps its plain label and is important
  // itself.
  clip.kills = {kill_at(11.5, "Rival")};
  events = clip_events(clip);
  EXPECT_EQ(events[1].texto, "Baja: Rival");
  EXPECT_TRUE(events[1].importante);
}

TEST_F(Events, LabelsNamesAndFate) {
  KillRecord k = kill_at(5.0, nullptr);
  // The text lists the first two medals in translation, but not DOUBLE KILL.
  k.medallas = {"HEADSHOT", "LONGSHOT", "DOUBLE KILL"};
  clip.kills = {k};
  // The death fields are set out of time order; the result must run 4, 5, 7, 8, 9. With no asesino
  // set, both death texts say "enemigo".
  clip.killcam = 8.0;
  clip.fin_killcam = 9.0;
  clip.derribo = 7.0;
  clip.downs = {DownEvent{std::nullopt, 4.0, false}};
  auto events = clip_events(clip);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].texto, "Derribaste a un enemigo");
  EXPECT_EQ(events[1].texto, "Baja: enemigo · Tiro a la cabeza, Larga distancia");
  EXPECT_EQ(events[2].texto, "Te derribó enemigo");
  EXPECT_EQ(events[3].texto, "Muerte · killcam de enemigo");
  EXPECT_EQ(events[4].texto, "Termina la killcam");
  // What happens to the player is listed but never important here, unlike the player's own downs
  // and kills.
  EXPECT_FALSE(events[2].importante || events[3].importante || events[4].importante);
}

TEST_F(Events, EqualTimesKeepPassOrder) {
  // At equal times the impact stays ahead of the kill, so sorting must not reorder ties; callers
  // that read by index would otherwise see them swap.
  clip.kills = {kill_at(3.0, "a")};
  clip.ia = Json::parse(R"({"impactos":[{"segundo":3.0}]})");
  auto events = clip_events(clip);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].tipo, "impacto");
  EXPECT_EQ(events[1].tipo, "baja");
}

TEST_F(Events, KillcamOnly) {
  // A killcam without derribo gives two events, not three: no down is invented for the missing
  // time.
  clip.killcam = 2.0;
  clip.fin_killcam = 6.0;
  clip.asesino = "Camper";
  auto events = clip_events(clip);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].texto, "Muerte · killcam de Camper");
  EXPECT_FALSE(events[0].importante || events[1].importante);
}

TEST(EventWindow, Table) {
  // Offsets in seconds before and after the event. A "baja" at 10.0 runs from 9.0 to 10.35. The
  // "derribaste_mrv" row, -1.6 and 0.1, is the same span kill_window gives a kill that only
  // finishes a down.
  const std::tuple<const char*, double, double> cases[] = {
      {"baja", -1.0, 0.35},       {"muerte", -1.2, 0.4},      {"derribo", -1.2, 0.4},
      {"impacto", -0.35, 0.45},   {"derribaste", -1.2, 0.35}, {"derribaste_mrv", -1.6, 0.1},
      {"fin_killcam", -0.5, 0.5}, {"manual", -0.5, 0.5},
  };
  for (auto [tipo, before, after] : cases) {
    auto [a, b] = event_window(tipo, 10.0);
    EXPECT_DOUBLE_EQ(a, 10.0 + before) << tipo;
    EXPECT_DOUBLE_EQ(b, 10.0 + after) << tipo;
  }
}

}  // namespace
}  // namespace tlv::clips
