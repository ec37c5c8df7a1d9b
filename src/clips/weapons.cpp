// Weapon categories: the ten names and the keyword table that guesses one
// from a weapon's name.
#include <array>

#include "clips/clips.h"
#include "clips/unicode.h"

namespace tlv::clips {
namespace {

// "otra" is accepted as a stated category, but no keyword group carries it, so guessing from a
// name never gives it.
constexpr std::array<std::string_view, 10> kCategoryNames = {
    "fusil",         "subfusil", "francotirador", "tirador",         "escopeta",
    "ametralladora", "pistola",  "lanzador",      "cuerpo_a_cuerpo", "otra"};

struct KeywordGroup {
  std::string_view category;
  // Keywords must be written in lower case, because they are searched for in a lower-cased name.
  std::vector<std::string_view> keywords;
};

// Order matters: "francotirador" holds "tirador", "kar98" holds "kar",
// "subfusil" holds "fusil".
const std::vector<KeywordGroup>& keyword_table() {
  // Groups are tried from top to bottom and the first hit wins. Two more overlaps depend on this:
  // "subametralladora" holds "ametralladora", and "kompakt" holds the "ak" of the fusil group, so
  // subfusil has to come before both.
  static const std::vector<KeywordGroup> table = {
      {"francotirador",
       {"sniper", "francotira", "katt", "amr", "kar98", "hdr", "lr 7.62", "victus", "xrk stalker",
        "lw3", "lr7"}},
      {"tirador", {"marksman", "tirador", "dmr", "spr", "sks", "kar", "mk2", "tr-76"}},
      {"escopeta",
       {"shotgun", "escopeta", "lockwood", "riveter", "haymaker", "bryson", "marine sp"}},
      {"subfusil",
       {"smg", "subfusil", "subametralladora", "mp5", "mp7", "uzi", "striker", "kompakt", "jackal",
        "c9", "ksv", "pp-919", "tanto"}},
      {"ametralladora", {"lmg", "ametralladora", "pu-21", "holger", "rpk", "bruen"}},
      {"pistola", {"pistol", "pistola", "revolver", "revólver", "gs45", "9mm", "grekhova"}},
      {"lanzador",
       {"rpg", "launcher", "lanzador", "lanzacohetes", "granada", "grenade", "c4", "semtex",
        "drone", "dron"}},
      {"cuerpo_a_cuerpo",
       {"knife", "cuchillo", "melee", "puño", "cuerpo a cuerpo", "bate", "katana"}},
      {"fusil",
       {"rifle", "fusil", "ar ", "assault", "asalto", "m4", "ak", "xm4", "goblin", "kogot", "krig",
        "ames", "model l", "cypher", "sturm"}},
  };
  return table;
}

}  // namespace

bool is_weapon_category(std::string_view name) {
  for (std::string_view category : kCategoryNames) {
    if (category == name) return true;
  }
  return false;
}

std::optional<std::string> weapon_category_from_name(std::string_view name) {
  std::string lower = utf8_lower(name);
  for (const KeywordGroup& group : keyword_table()) {
    for (std::string_view keyword : group.keywords) {
      // A plain substring search, so a keyword also matches inside a longer word. "Kar98k" becomes
      // "kar98k" and stops at "kar98" in francotirador, before "kar" in tirador is tried.
      if (lower.find(keyword) != std::string::npos) return std::string(group.category);
    }
  }
  return std::nullopt;
}

// The category stated in the analysis wins when it is one of the known names after trimming and
// lower-casing, so " Fusil " gives "fusil". An unknown or absent one falls through to guessing
// from the weapon's name, which may also give none.
std::optional<std::string> kill_weapon_category(const Json& ai_kill) {
  if (const std::string* category = json_text(json_member(ai_kill, "categoria"))) {
    std::string name = utf8_lower(utf8_trim(*category));
    if (is_weapon_category(name)) return name;
  }
  if (const std::string* weapon = json_text(json_member(ai_kill, "arma"))) {
    return weapon_category_from_name(*weapon);
  }
  return std::nullopt;
}

}  // namespace tlv::clips
