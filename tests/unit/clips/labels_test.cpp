/*
 * Checks how stored kill and match data become the Spanish words shown for a clip: weapon
 * categories, medal labels and weights, the labels of one kill, the caption of a streak and the
 * line about the match. Much of the input is free text or loosely typed JSON, so many cases fix
 * what happens with odd case, spaces, wrong types and missing fields.
 */
#include <gtest/gtest.h>

#include "clips/clips.h"

namespace tlv::clips {
namespace {

TEST(WeaponCategory, FromName) {
  // Several names would fit two categories, so the order of the checks matters: "Subfusil X"
  // contains "fusil", and "Sniper rifle" and "Marksman Rifle" contain "rifle", yet each must get
  // its narrower category. Accented names such as "Revólver" and "Puño" must be recognised as
  // well.
  const std::pair<const char*, const char*> cases[] = {
      {"Kar98k", "francotirador"},
      {"KAR98K", "francotirador"},
      {"SKS", "tirador"},
      {"Marksman Rifle", "tirador"},
      {"XM4", "fusil"},
      {"M4", "fusil"},
      {"AK-47", "fusil"},
      {"AR 15", "fusil"},
      {"Striker", "subfusil"},
      {"C9", "subfusil"},
      {"Tanto .22", "subfusil"},
      {"Holger 556", "ametralladora"},
      {"RPK", "ametralladora"},
      {"Bryson 800", "escopeta"},
      {"GS45", "pistola"},
      {"Grekhova", "pistola"},
      {"Semtex", "lanzador"},
      {"C4", "lanzador"},
      {"Frag Grenade", "lanzador"},
      {"Drone", "lanzador"},
      {"Combat Knife", "cuerpo_a_cuerpo"},
      {"Katana", "cuerpo_a_cuerpo"},
      {"Revólver", "pistola"},
      {"Puño", "cuerpo_a_cuerpo"},
      {"Lanzacohetes", "lanzador"},
      {"Subfusil X", "subfusil"},
      {"Sniper rifle", "francotirador"},
  };
  for (auto [name, category] : cases) {
    EXPECT_EQ(weapon_category_from_name(name), std::optional<std::string>(category)) << name;
  }
  // "AR" alone is too little, although "AR 15" above is enough. An unknown name gives no value
  // rather than a default category.
  EXPECT_EQ(weapon_category_from_name("AR"), std::nullopt);
  EXPECT_EQ(weapon_category_from_name("Palo"), std::nullopt);
  EXPECT_EQ(weapon_category_from_name(""), std::nullopt);
}

TEST(WeaponCategory, AiKill) {
  // The category is trimmed and lower-cased before use.
  EXPECT_EQ(kill_weapon_category(Json::parse(R"({"categoria":"  Fusil "})")), "fusil");
  // The weapon's name settles it here: Kar98k makes this a sniper rifle, whatever the loose word
  // "rifle" says.
  EXPECT_EQ(kill_weapon_category(Json::parse(R"({"categoria":"rifle","arma":"Kar98k"})")),
            "francotirador");
  EXPECT_EQ(kill_weapon_category(Json::parse(R"({})")), std::nullopt);
  // With no weapon to go by, an unknown category is passed on as it is. In the next case a number
  // is ignored and the weapon decides.
  EXPECT_EQ(kill_weapon_category(Json::parse(R"({"categoria":"otra"})")), "otra");
  EXPECT_EQ(kill_weapon_category(Json::parse(R"({"categoria":3,"arma":"MP5"})")), "subfusil");
}

TEST(Medals, LabelsAndWeights) {
  EXPECT_EQ(medal_label("HEADSHOT"), "Tiro a la cabeza");
  EXPECT_EQ(medal_label("headShot"), "Tiro a la cabeza");
  // Case is ignored in the lookup but spaces are not, so this name is unknown. It gets the
  // fallback, first character raised and the rest lowered, and here that first character is the
  // space.
  EXPECT_EQ(medal_label(" HEADSHOT"), " headshot");
  EXPECT_EQ(medal_label("FURY KILL"), "Cuádruple baja");
  EXPECT_EQ(medal_label("ONE SHOT ONE KILL"), "Un solo tiro");
  EXPECT_EQ(medal_label("NINJA"), "Ninja");
  EXPECT_EQ(medal_label("ninja kill"), "Ninja kill");
  EXPECT_EQ(medal_label("ÉPICO"), "Épico");
  // The fallback follows Unicode rules: "ß" has the two-letter capital "SS", so the label can be
  // longer than the name.
  EXPECT_EQ(medal_label("ßx"), "SSx");
  EXPECT_EQ(medal_label(""), "");
  // An empty medal name still weighs 2, not 0.
  EXPECT_EQ(medal_weight(""), 2);
  EXPECT_EQ(medal_weight("REVENGE"), 2);
  EXPECT_EQ(medal_weight("AVENGER"), 4);
  EXPECT_EQ(medal_weight("longshot"), 7);
  EXPECT_EQ(medal_weight("PENETRATION"), 2);
  EXPECT_EQ(medal_weight("WALLBANG"), 6);
}

// The source is set to "mrv" so that these kills look like the recorder's own.
KillRecord kill_with(std::vector<std::string> medals) {
  KillRecord kill;
  kill.medallas = std::move(medals);
  kill.fuente = "mrv";
  return kill;
}

TEST(KillLabels, Order) {
  KillRecord plain = kill_with({});
  EXPECT_EQ(kill_labels(plain), std::vector<std::string>{"Baja"});
  // The fourth kill of the match and a first meeting are not worth a label, so the plain "Baja"
  // remains.
  plain.baja_en_partida = 4;
  plain.veces = 1;
  EXPECT_EQ(kill_labels(plain), std::vector<std::string>{"Baja"});

  KillRecord rich = kill_with({"HEADSHOT", "DOUBLE KILL"});
  rich.baja_en_partida = 12;
  rich.veces = 3;
  // The order is fixed: medals as listed, then the kill's number in the match, then how often this
  // enemy was beaten. "Baja" appears only when nothing else does.
  EXPECT_EQ(kill_labels(rich),
            (std::vector<std::string>{"Tiro a la cabeza", "Doble baja", "12ª baja de la partida",
                                      "Ya lo eliminaste 3 veces"}));
  // Empty medal names are dropped, but repeated ones are kept, and the motivo comes last.
  KillRecord reason = kill_with({"", "HEADSHOT", "headshot"});
  reason.motivo = "Reflejos";
  EXPECT_EQ(kill_labels(reason),
            (std::vector<std::string>{"Tiro a la cabeza", "Tiro a la cabeza", "Reflejos"}));
}

TEST(KillStreakCaption, Table) {
  EXPECT_EQ(kill_streak_caption({}), "Jugada en Warzone");
  EXPECT_EQ(kill_streak_caption({kill_with({"HEADSHOT"})}), "Baja con tiro a la cabeza 🎯");
  // One headshot among the kills is enough for the whole caption, in any case, and the count still
  // leads.
  EXPECT_EQ(kill_streak_caption({kill_with({}), kill_with({"headshot"})}),
            "Doble baja con tiro a la cabeza 🔥");
  // A headshot goes before a long shot when a kill has both.
  EXPECT_EQ(kill_streak_caption({kill_with({"HEADSHOT", "LONGSHOT"})}),
            "Baja con tiro a la cabeza 🎯");
  EXPECT_EQ(kill_streak_caption({kill_with({"LONGSHOT"})}), "Baja a larga distancia 🔭");
  EXPECT_EQ(kill_streak_caption({kill_with({})}), "Baja limpia ✅");
  EXPECT_EQ(kill_streak_caption(std::vector<KillRecord>(3, kill_with({}))), "Triple baja 🔥");
  EXPECT_EQ(kill_streak_caption(std::vector<KillRecord>(4, kill_with({}))), "Cuádruple baja 🔥");
  // Two, three and four kills have words of their own; twelve is written as a number.
  EXPECT_EQ(kill_streak_caption(std::vector<KillRecord>(12, kill_with({}))), "Racha de 12 bajas 🔥");
  // Medal names are compared without trimming, so the leading space prevents a match. An empty
  // list has no medal.
  EXPECT_FALSE(kills_have_medal({kill_with({" HEADSHOT"})}, "HEADSHOT"));
  EXPECT_FALSE(kills_have_medal({}, "HEADSHOT"));
}

ClipRecord with_match(const char* match) {
  ClipRecord clip;
  if (match) clip.partida = Json::parse(match);
  return clip;
}

TEST(MatchWon, Rules) {
  // Either sign of a win is enough, so position 1 wins even against ganada false.
  EXPECT_TRUE(clip_match_won(with_match(R"({"ganada":false,"posicion":1})")));
  EXPECT_TRUE(clip_match_won(with_match(R"({"ganada":true})")));
  // Types are strict: the text "true", the number 1.0 and the text "1" all fail to prove a win.
  EXPECT_FALSE(clip_match_won(with_match(R"({"ganada":"true"})")));
  EXPECT_FALSE(clip_match_won(with_match(R"({"posicion":1.0})")));
  EXPECT_FALSE(clip_match_won(with_match(R"({"posicion":"1"})")));
  ClipRecord second = with_match(R"({"posicion":2})");
  // The separate result can prove the win when the match data says second place, or when there is
  // no match data at all.
  second.resultado = Json::parse(R"({"tipo":"resultado","posicion":1})");
  EXPECT_TRUE(clip_match_won(second));
  ClipRecord no_match = with_match(nullptr);
  no_match.resultado = Json::parse(R"({"posicion":1})");
  EXPECT_TRUE(clip_match_won(no_match));
  EXPECT_EQ(clip_context_line(no_match), "");  // no match, no line
}

TEST(ContextLine, Parts) {
  EXPECT_EQ(clip_context_line(with_match(R"({"modo":"A","mapa":"B","ganada":true})")),
            "A · B · Victoria 🏆");
  // An empty mode still takes its place, leaving a leading separator, while a blank lugar is left
  // out completely.
  EXPECT_EQ(clip_context_line(with_match(R"({"modo":"","mapa":"B"})")), " · B");
  EXPECT_EQ(clip_context_line(with_match(R"({"lugar":"   "})")), "");
  EXPECT_EQ(clip_context_line(with_match(R"({"lugar":" Puerto "})")), "Puerto");
  EXPECT_EQ(clip_context_line(with_match(R"({"posicion":1})")), "Victoria 🏆");
  ClipRecord placed = with_match(R"({"modo":"A","lugar":"Zona"})");
  placed.kills = {kill_with({}), kill_with({})};
  // A place noted on a kill replaces the match's own: the line says Granja, not Zona.
  placed.kills[1].lugar = "Granja";
  EXPECT_EQ(clip_context_line(placed), "A · Granja");
}

}  // namespace
}  // namespace tlv::clips
