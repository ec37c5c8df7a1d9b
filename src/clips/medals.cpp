// Medal codes as Spanish labels and score weights; the labels of one kill and
// the caption of a clip's kills.
#include <unordered_map>

#include "base/text.h"
#include "clips/clips.h"
#include "clips/unicode.h"
#include "common/ascii.h"

namespace tlv::clips {
namespace {

// Medal codes are upper-cased and looked up in one static table, so their case does not matter. A
// code outside the table still works: its label is made from its own text and it weighs 2. The
// labels of a kill build on that lookup, while the caption of a clip depends on the number of
// kills and on two medals.
struct Medal {
  std::string_view label;
  int weight;
};

const std::unordered_map<std::string_view, Medal>& medal_table() {
  static const std::unordered_map<std::string_view, Medal> table = {
      {"HEADSHOT", {"Tiro a la cabeza", 6}},      {"LONGSHOT", {"Larga distancia", 7}},
      {"ONE SHOT", {"Un solo tiro", 6}},          {"ONE SHOT ONE KILL", {"Un solo tiro", 6}},
      {"WALLBANG", {"A través de la pared", 6}},  {"PENETRATION", {"A través de la pared", 2}},
      {"COLLATERAL", {"Dos de un tiro", 6}},      {"DOUBLE KILL", {"Doble baja", 4}},
      {"TRIPLE KILL", {"Triple baja", 4}},        {"QUAD KILL", {"Cuádruple baja", 4}},
      {"FURY KILL", {"Cuádruple baja", 4}},       {"SAVIOR", {"Salvaste a tu equipo", 4}},
      {"AVENGER", {"Vengaste a tu equipo", 4}},   {"REVENGE", {"Venganza", 2}},
      {"BUZZKILL", {"Cortaste su racha", 4}},     {"COMEBACK", {"Remontada", 4}},
      {"BACKSTAB", {"Por la espalda", 2}},        {"BACKSTABBER", {"Por la espalda", 2}},
      {"POINT BLANK", {"A quemarropa", 2}},       {"FIRST BLOOD", {"Primera sangre", 2}},
      {"QUICK DRAW", {"Desenfundado rápido", 2}},
  };
  return table;
}

// The upper-cased copy is needed just for the lookup. The returned pointer leads into the static
// table, so it stays valid after the call; null means an unknown code.
const Medal* find_medal(std::string_view code) {
  std::string upper = utf8_upper(code);
  auto it = medal_table().find(upper);
  return it == medal_table().end() ? nullptr : &it->second;
}

}  // namespace

std::string medal_label(std::string_view code) {
  if (const Medal* medal = find_medal(code)) return std::string(medal->label);
  std::string lower = utf8_lower(code);
  if (lower.empty()) return {};
  // An unknown code becomes a sentence-case label: "ACE CLUTCH" gives "Ace clutch". The first code
  // point is decoded whole, since upper-casing a single byte would break an accented letter; pos
  // then marks where the rest starts.
  std::size_t pos = 0;
  char32_t first = utf8_decode(lower, pos);
  std::string head;
  utf8_append(head, first);
  return utf8_upper(head) + lower.substr(pos);
}

int medal_weight(std::string_view code) {
  const Medal* medal = find_medal(code);
  return medal != nullptr ? medal->weight : 2;
}

std::vector<std::string> kill_labels(const KillRecord& kill) {
  std::vector<std::string> labels;
  for (const std::string& code : kill.medallas) {
    std::string label = medal_label(code);
    if (!label.empty()) labels.push_back(std::move(label));
  }
  if (kill.motivo) labels.push_back(*kill.motivo);
  // Small counts are not worth a label: a fourth kill of the match adds nothing, a fifth adds "5ª
  // baja de la partida".
  if (kill.baja_en_partida && *kill.baja_en_partida >= 5) {
    labels.push_back(std::to_string(*kill.baja_en_partida) + "ª baja de la partida");
  }
  if (kill.veces && *kill.veces >= 2) {
    labels.push_back("Ya lo eliminaste " + std::to_string(*kill.veces) + " veces");
  }
  // The list is never empty, so a kill without details still shows up when a caller joins the
  // labels of several kills.
  if (labels.empty()) labels.push_back("Baja");
  return labels;
}

bool kills_have_medal(const std::vector<KillRecord>& kills, std::string_view code) {
  for (const KillRecord& kill : kills) {
    for (const std::string& medal : kill.medallas) {
      if (ascii_iequals(medal, code)) return true;
    }
  }
  return false;
}

std::string kill_streak_caption(const std::vector<KillRecord>& kills) {
  std::size_t n = kills.size();
  if (n == 0) return "Jugada en Warzone";
  std::string base;
  switch (n) {
    case 1:
      base = "Baja";
      break;
    case 2:
      base = "Doble baja";
      break;
    case 3:
      base = "Triple baja";
      break;
    case 4:
      base = "Cuádruple baja";
      break;
    default:
      base = "Racha de " + std::to_string(n) + " bajas";
      break;
  }
  // The order sets the priority: kills with both medals get the headshot ending. One such medal
  // among them is enough, so two kills with one LONGSHOT give "Doble baja a larga distancia 🔭".
  if (kills_have_medal(kills, "HEADSHOT")) {
    return base + (n == 1 ? " con tiro a la cabeza 🎯" : " con tiro a la cabeza 🔥");
  }
  if (kills_have_medal(kills, "LONGSHOT")) return base + " a larga distancia 🔭";
  if (n == 1) return base + " limpia ✅";
  return base + " 🔥";
}

}  // namespace tlv::clips
