/*
 * Checks the score of a clip with its reasons, and the summary built from a clip for the
 * catalogue. The score tests fill ClipRecords in memory, one table row per rule, and compare the
 * points and the Spanish reasons in their exact order. The summary tests start from a small
 * fixture clip and change it step by step, so later checks see the earlier changes. Only the saved
 * edit touches the disk.
 */
#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "clips/clips.h"
#include "edit/edit.h"
#include "support.h"

namespace tlv::clips {
namespace {

using catalog::clip_summary_json;

using Reasons = std::vector<std::string>;

// Leaving in_match out means the recorder gave no number for the kill within its match, which is
// different from zero.
KillRecord kill(double t, std::vector<std::string> medals = {},
                std::optional<std::int64_t> in_match = {}) {
  KillRecord k;
  k.segundo = t;
  k.enemigo = "Rival";
  k.fuente = "mrv";
  k.medallas = std::move(medals);
  k.baja_en_partida = in_match;
  return k;
}

// Plain kills without medals or match numbers, so that only their count and spacing can score.
std::vector<KillRecord> kills_at(std::vector<double> times) {
  std::vector<KillRecord> out;
  for (double t : times) out.push_back(kill(t));
  return out;
}

// Five kills, medals worth 20 or more, three close pairs, 12th kill of a won
// match: 88 + 20 + 18 + 4 + 8 = 138.
ClipRecord best_clip() {
  ClipRecord clip;
  // The gaps are 1, 1, 1 and 17 s, which makes three close pairs. Only the fourth kill carries a
  // match number.
  clip.kills = {kill(10, {"LONGSHOT"}), kill(11, {"LONGSHOT"}), kill(12, {"LONGSHOT"}),
                kill(13, {}, 12), kill(30)};
  clip.partida = Json{{"ganada", true}};
  return clip;
}

TEST(Score, Table) {
  struct Case {
    const char* name;
    ClipRecord clip;
    int score;
    Reasons reasons;
  };
  std::vector<Case> cases;
  // Each row starts from an empty clip that setup changes in place, so a row states only what its
  // rule needs. An empty list of reasons means they are not compared.
  auto add = [&](const char* name, auto setup, int score, Reasons reasons) {
    Case c{name, {}, score, std::move(reasons)};
    setup(c.clip);
    cases.push_back(std::move(c));
  };
  add("one kill", [](ClipRecord& c) { c.kills = kills_at({12}); }, 30, {"1 baja"});
  // 68 for three kills, 6 for the headshot and 6 for the pair 3.5 s apart make 80; the next gap,
  // 6.5 s, adds nothing.
  add("three kills, a headshot, one close pair",
      [](ClipRecord& c) {
        c.kills = {kill(10), kill(13.5, {"HEADSHOT"}), kill(20)};
      },
      80, {"3 bajas en la misma escena", "Medallas: Tiro a la cabeza", "Bajas muy seguidas"});
  add("exactly 4.0 s apart is close",
      [](ClipRecord& c) {
        c.kills = kills_at({10, 14});
      },
      58, {"2 bajas en la misma escena", "Bajas muy seguidas"});
  add("4.01 s apart is not",
      [](ClipRecord& c) {
        c.kills = kills_at({10, 14.01});
      },
      52, {"2 bajas en la misma escena"});
  // Kills 10 s apart keep the spacing bonus out: 68 + 20 = 88. The reason drops the second
  // LONGSHOT because it follows another, but names the medal again after the headshot.
  add("medals add at most 20; only neighbouring repeats drop",
      [](ClipRecord& c) {
        c.kills = {kill(10, {"LONGSHOT", "LONGSHOT"}), kill(20, {"HEADSHOT"}),
                   kill(30, {"LONGSHOT"})};
      },
      88,
      {"3 bajas en la misma escena",
       "Medallas: Larga distancia, Tiro a la cabeza, Larga distancia"});
  // Five close pairs at 6 points would add 30. Held to 18, the sum is 88 + 18 = 106, and an AI
  // score of 0 leaves 55% of it: 58.3, so 58. Without an AI score the limit of 100 would hide the
  // difference.
  add("six kills 1 s apart add 18 (seen through an AI score of 0)",
      [](ClipRecord& c) {
        c.kills = kills_at({1, 2, 3, 4, 5, 6});
        c.ia = Json{{"puntuacion", 0}};
      },
      58, {"6 bajas en la misma escena", "Bajas muy seguidas", "La IA le dio 0/100"});
  add("4th kill of the match adds nothing",
      [](ClipRecord& c) {
        c.kills = {kill(10, {}, 4), kill(40)};
      },
      52, {"2 bajas en la misma escena"});
  add("5th kill of the match adds 2",
      [](ClipRecord& c) {
        c.kills = {kill(10, {}, 5), kill(40)};
      },
      54, {"2 bajas en la misma escena", "5ª baja de la partida"});
  // The 3 on the last kill does not lower the bonus: 68 + 4 = 72.
  add("12th kill adds 4; kills without a number are ignored",
      [](ClipRecord& c) {
        c.kills = {kill(10, {}, 12), kill(40), kill(80, {}, 3)};
      },
      72, {"3 bajas en la misma escena", "Ya ibas en tu 12ª baja de la partida"});
  add("won match with one kill",
      [](ClipRecord& c) {
        c.kills = kills_at({10});
        c.partida = Json{{"ganada", true}};
      },
      38, {"1 baja", "Partida ganada 🏆"});
  // Without kills the win neither adds its 8 points nor appears among the reasons.
  add("won match without kills",
      [](ClipRecord& c) {
        c.partida = Json{{"ganada", true}};
      },
      4, {"Sin marcas de bajas: usa «Detectar con IA»"});
  add("won match without kills, ending in death",
      [](ClipRecord& c) {
        c.partida = Json{{"ganada", true}};
        c.etiqueta = "muertes";
      },
      6, {"Muerte sin bajas: mejor para análisis que para redes"});
  // Either sign of a death is enough, a label or a killcam: 30 - 6 = 24. The label is compared
  // with its case, as the next row shows.
  add("a down label with kills and no killcam loses 6",
      [](ClipRecord& c) {
        c.kills = kills_at({10});
        c.etiqueta = "derribo";
      },
      24, {"1 baja", "Terminó en muerte (se corta antes de la killcam)"});
  add("a capital Muerte is no death",
      [](ClipRecord& c) {
        c.kills = kills_at({10});
        c.etiqueta = "Muerte";
      },
      30, {"1 baja"});
  add("one kill and a killcam",
      [](ClipRecord& c) {
        c.kills = kills_at({10});
        c.killcam = 14;
      },
      24, {"1 baja", "Terminó en muerte (se corta antes de la killcam)"});
  add("138 points are held to 100", [](ClipRecord& c) { c = best_clip(); }, 100,
      {"5 bajas en la misma escena", "Medallas: Larga distancia", "Bajas muy seguidas",
       "Ya ibas en tu 12ª baja de la partida", "Partida ganada 🏆"});
  // The blend works on the full 138 points, not on the 100 shown: 0.55 * 138 = 75.9. Had the limit
  // come first, the result would be 55.
  add("AI 0 blends to 76",
      [](ClipRecord& c) {
        c = best_clip();
        c.ia = Json{{"puntuacion", 0}};
      },
      76, {});
  // The AI's part is held to 100 before blending: 75.9 + 45 = 120.9. With 150 it would be 143.4.
  add("AI 150 blends to 121, held to 100",
      [](ClipRecord& c) {
        c = best_clip();
        c.ia = Json{{"puntuacion", 150}};
      },
      100, {});
  // 0.55 * 30 + 0.45 * 87.5 = 55.875, rounded to 56.
  add("AI 87.5 is written as given",
      [](ClipRecord& c) {
        c.kills = kills_at({10});
        c.ia = Json::parse(R"({"puntuacion":87.5})");
      },
      56, {"1 baja", "La IA le dio 87.5/100"});
  add("AI score as text has no effect",
      [](ClipRecord& c) {
        c.kills = kills_at({10});
        c.ia = Json{{"puntuacion", "80"}};
      },
      30, {"1 baja"});
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    const ClipScore got = clip_score(c.clip);
    EXPECT_EQ(got.puntuacion, c.score);
    if (!c.reasons.empty()) EXPECT_EQ(got.porque, c.reasons);
  }
  ClipRecord ai150 = best_clip();
  ai150.ia = Json{{"puntuacion", 150}};
  // The reason quotes the AI's own number even when the blend has limited it, and a whole number
  // is written without decimals.
  EXPECT_EQ(clip_score(ai150).porque.back(), "La IA le dio 150/100");
  ai150.ia = Json{{"puntuacion", 87.0}};
  EXPECT_EQ(clip_score(ai150).porque.back(), "La IA le dio 87/100");
}

// A clip with no kills, length or AI data; each test adds what it needs.
class Entry : public ::testing::Test {
 protected:
  Entry() {
    clip.id = "2026-12-04/Bajas/clip.mp4";
    clip.path = tmp.path() / "clips" / "2026-12-04" / "Bajas" / "clip.mp4";
    clip.fecha = "2026-12-04";
    clip.etiqueta = "baja";
    clip.carpeta = "Bajas";
    clip.audio = Json{{"microfono", "no"}};
  }
  testing::TempFolder tmp;
  ClipRecord clip;
  SlowMotionSettings slow{0.35, 3, 2.5};
};

TEST_F(Entry, MembersInOrderWithTheCutFacts) {
  clip.kills = kills_at({20});
  clip.duracion = 60;
  // 104858 bytes are just over a tenth of a megabyte of 1048576 bytes, so the size rounds to 5.1.
  clip.size = 5 * 1048576 + 104858;
  const Json entry = clip_summary_json(clip, slow);
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.items()) keys.push_back(key);
  // The order of the members is part of the check, not just their presence.
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "id",     "fecha",     "hora",         "etiqueta", "carpeta", "duracion", "mb",
                "bajas",  "archivado", "puntuacion",   "porque",   "titulo",  "partida",  "motivos",
                "muerte", "ia",        "analisis_mrv", "salida",   "lentos",  "editado",  "mic"}));
  EXPECT_EQ(entry["puntuacion"], 30);
  EXPECT_EQ(entry["mb"], 5.1);
  EXPECT_EQ(entry["salida"], 8.2);
  EXPECT_EQ(entry["lentos"], 1);
  EXPECT_EQ(entry["editado"], false);
  EXPECT_EQ(entry["mic"], "no");
  EXPECT_TRUE(entry["muerte"].is_null());

  // Once an edit is saved, the summary takes its figures from it and not from the automatic cut:
  // one piece from 0 to 12.5 gives 12.5 s and no slow motion.
  ASSERT_TRUE(edit::edit_save(clip, Json::parse(R"({"piezas":[{"a":0,"b":12.5}]})"), 60, slow));
  const Json edited = clip_summary_json(clip, slow);
  EXPECT_EQ(edited["editado"], true);
  EXPECT_EQ(edited["salida"], 12.5);
  EXPECT_EQ(edited["lentos"], 0);
}

TEST_F(Entry, TitlesAndEmptyClips) {
  // A title of blanks counts as none and gives way to the default, yet the clip still counts as
  // seen by the AI because the object is there.
  clip.ia = Json{{"titulo", "   "}};
  Json entry = clip_summary_json(clip, slow);
  EXPECT_EQ(entry["titulo"], "Jugada en Warzone");
  EXPECT_EQ(entry["bajas"], 0);
  EXPECT_TRUE(entry["motivos"].empty());
  EXPECT_EQ(entry["ia"], true);
  clip.ia = Json{{"titulo", "  Qué jugada "}};
  EXPECT_EQ(clip_summary_json(clip, slow)["titulo"], "Qué jugada");
  // The death member is null until the clip has such data; with both values set it carries the
  // killer and the killcam's time.
  clip.asesino = "Otro";
  clip.killcam = 9.5;
  EXPECT_EQ(json_compact(clip_summary_json(clip, slow)["muerte"]),
            R"({"asesino":"Otro","killcam":9.5})");
}

}  // namespace
}  // namespace tlv::clips
