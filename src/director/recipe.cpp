// The recipe's normalisation: any JSON value in, a complete recipe out.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/music_files.h"
#include "base/text.h"
#include "base/unicode.h"
#include "director/internal.h"
#include "music/music.h"

namespace tlv::director {
namespace {

// Makes " Zoom " equal to "zoom". The allowed names must themselves be in lower case to be found.
std::string folded(std::string_view text) { return unicode::to_lower(unicode::trim(text)); }

bool is_allowed(std::string_view name, std::span<const std::string_view> allowed) {
  return std::ranges::find(allowed, name) != allowed.end();
}

// One line, trimmed, at most `max` characters; "" for a value that is not text.
std::string text_cut(const Json& value, std::size_t max) {
  if (!value.is_string()) return "";
  // Trimmed before the cut, so blanks at the start do not use up the limit.
  std::string line = one_line(value.get_ref<const std::string&>());
  return first_chars(unicode::trim(line), max);
}

// Any JSON number, clamped; a value that is no number, or not a number at
// all (NaN), gives the default.
double number_clamped(const Json& value, double fallback, double low, double high) {
  double v = value.is_number() ? value.get<double>() : fallback;
  // NaN fails both comparisons below and would pass through the clamp untouched. Infinities need
  // no such care: they end at the nearer limit.
  if (std::isnan(v)) v = fallback;
  if (v < low) v = low;
  if (v > high) v = high;
  return v;
}

// Only a JSON false switches a default-on choice off.
bool boolean_on(const Json& value) { return value.is_boolean() ? value.get<bool>() : true; }

// 0 gives 1 and 50 gives 20, but a negative number, a fraction, a text or even 7.0, which is not
// stored as an integer, gives the default 5.
std::size_t count_clamped(const Json& value) {
  std::uint64_t n = 0;
  if (value.is_number_unsigned()) {
    n = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else {
    return 5;
  }
  // Clamped while still 64 bits wide, so a huge number cannot wrap in a narrower size before it is
  // limited.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, 20));
}

Json string_array(const std::vector<std::string>& names) {
  Json out = Json::array();
  for (const std::string& name : names) out.push_back(name);
  return out;
}

// The rule's visual names: "visuales" as one text or an array, else the
// single "visual".
std::vector<std::string> rule_visuals(const Json& rule) {
  const Json& visuals = json_member_or_null(rule, "visuales");
  // A "visuales" of the right type wins even when nothing in it is allowed; "visual" is not
  // consulted then.
  if (visuals.is_string() || visuals.is_array()) {
    return allowed_names_filter(visuals, kVisuals, 3);
  }
  const Json& visual = json_member_or_null(rule, "visual");
  if (visual.is_string()) return allowed_names_filter(visual, kVisuals, 3);
  return {};
}

// The kept effect rules; the fireworks notice goes to `notices` once.
Json effect_rules(const Json& input, std::vector<std::string>& notices) {
  Json rules = Json::array();
  const Json& list = json_member_or_null(input, "efectos");
  if (!list.is_array()) return rules;
  // The limit is on the rules read, not on those kept: a useless rule among the first eight still
  // uses up a place.
  const std::size_t looked_at = std::min<std::size_t>(list.size(), 8);
  for (std::size_t i = 0; i < looked_at; ++i) {
    const Json& rule = list[i];
    std::vector<std::string> sounds =
        allowed_names_filter(json_member_or_null(rule, "sonidos"), kSounds, 3);
    // The single "sonido" joins the list after the limit of three was applied, so a rule can end
    // up with four sounds. One already listed is not repeated.
    for (std::string& extra :
         allowed_names_filter(json_member_or_null(rule, "sonido"), kSounds, 1)) {
      if (std::ranges::find(sounds, extra) == sounds.end()) sounds.push_back(std::move(extra));
    }
    std::vector<std::string> visuals = rule_visuals(rule);
    const bool fireworks = std::ranges::any_of(
        sounds, [](const std::string& s) { return s.find("fuego") != std::string::npos; });
    // Fireworks bring their flash and zoom along. They are added after the limit on visuals, so
    // three requested ones cannot push them out.
    if (fireworks) {
      for (const char* shown : {"destello", "zoom"}) {
        if (std::ranges::find(visuals, shown) == visuals.end()) visuals.emplace_back(shown);
      }
      // Several rules with fireworks share one notice.
      if (std::ranges::find(notices, kFireworksNotice) == notices.end()) {
        notices.emplace_back(kFireworksNotice);
      }
    }
    // A rule whose names were all refused would do nothing, so it goes; unknown names beside a
    // known one are just dropped.
    if (sounds.empty() && visuals.empty()) continue;
    Json out = Json::object();
    out["cuando"] = allowed_value_pick(json_member_or_null(rule, "cuando"), kWhens, "baja");
    out["sonidos"] = string_array(sounds);
    out["visuales"] = string_array(visuals);
    // A missing volume gives 1.0, and a 5 is lowered to 2.0.
    out["volumen"] = number_clamped(json_member_or_null(rule, "volumen"), 1.0, 0.2, 2.0);
    rules.push_back(std::move(out));
  }
  return rules;
}

Json recipe_music(const Json& input) {
  const Json& music = json_member_or_null(input, "musica");
  const Json& genre = json_member_or_null(music, "genero");
  const Json& file = json_member_or_null(music, "archivo");
  // Music needs at least a genre or a file given as text; otherwise the recipe has none, and
  // plan_music returns without a notice.
  if (!music.is_object() || (!genre.is_string() && !file.is_string())) return nullptr;
  Json out = Json::object();
  out["genero"] = text_cut(genre, 60);
  // Only a song of the library gets through: names with "..", separators or
  // a drive are refused before any file is looked at.
  if (file.is_string() && music_file(file.get_ref<const std::string&>())) {
    out["archivo"] = file;
  } else {
    // The object is kept without the file, so the genre can still find a song.
    out["archivo"] = nullptr;
  }
  out["sincronizar"] =
      allowed_value_pick(json_member_or_null(music, "sincronizar"), kSyncs, "primer_impacto");
  out["volumen"] = number_clamped(json_member_or_null(music, "volumen"), 0.75, 0.05, 1.5);
  return out;
}

// The first `max` text elements of an array, each cut to `chars` characters;
// elements equal to `skipped` are passed over.
Json text_elements(const Json& value, std::size_t max, std::size_t chars,
                   std::string_view skipped = {}) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    // Counts the elements kept, so values that are not text and skipped ones do not use up places.
    if (out.size() >= max) break;
    if (!element.is_string()) continue;
    const std::string& text = element.get_ref<const std::string&>();
    if (!skipped.empty() && text == skipped) continue;
    // Zero means no cut, not an empty text.
    out.push_back(chars == 0 ? text : first_chars(text, chars));
  }
  return out;
}

}  // namespace

// Returns the folded name, so " Mejores " comes out as "mejores" and later code can compare it
// exactly. A value that is not text, or not allowed, gives the fallback, which is not checked
// against the list.
std::string allowed_value_pick(const Json& value, std::span<const std::string_view> allowed,
                               std::string_view fallback) {
  if (value.is_string()) {
    std::string name = folded(value.get_ref<const std::string&>());
    if (is_allowed(name, allowed)) return name;
  }
  return std::string(fallback);
}

// Takes one text or an array and keeps the order of first appearance. For sounds with a limit of
// 3, ["Golpe", "golpe", 7, "whoosh"] gives golpe and whoosh: repeats, other types and unknown
// names use up no place.
std::vector<std::string> allowed_names_filter(const Json& value,
                                              std::span<const std::string_view> allowed,
                                              std::size_t max) {
  std::vector<std::string> taken;
  auto consider = [&](const Json& element) {
    if (taken.size() >= max || !element.is_string()) return;
    std::string name = folded(element.get_ref<const std::string&>());
    if (is_allowed(name, allowed) && std::ranges::find(taken, name) == taken.end()) {
      taken.push_back(std::move(name));
    }
  };
  if (value.is_string()) {
    consider(value);
  } else if (value.is_array()) {
    for (const Json& element : value) {
      // Ends the walk through a long array once the limit is reached; the lambda's own test only
      // refuses further names.
      if (taken.size() >= max) break;
      consider(element);
    }
  }
  return taken;
}

// Builds a new object from known keys, so unknown ones in the input are lost. The plan reads the
// result and relies on its ranges, above all on a count of at least 1.
Json recipe_normalize(const Json& input) {
  std::vector<std::string> notices;
  // Runs first because it fills the notices that are appended to "no_entendido" further down.
  Json rules = effect_rules(input, notices);

  Json out = Json::object();
  out["titulo"] = text_cut(json_member_or_null(input, "titulo"), 90);
  out["resumen"] = text_cut(json_member_or_null(input, "resumen"), 300);
  out["cantidad"] = count_clamped(json_member_or_null(input, "cantidad"));
  out["orden"] = allowed_value_pick(json_member_or_null(input, "orden"), kOrders, "recientes");
  out["periodo"] = allowed_value_pick(json_member_or_null(input, "periodo"), kPeriods, "todo");
  const Json& weapon = json_member_or_null(input, "arma");
  std::string weapon_name = weapon.is_string() ? folded(weapon.get_ref<const std::string&>()) : "";
  // An unknown weapon becomes null, which the plan reads as no weapon filter, so a misspelt name
  // widens the search and does not empty it.
  out["arma"] = is_allowed(weapon_name, kWeapons) ? Json(weapon_name) : Json(nullptr);
  out["requiere"] =
      string_array(allowed_names_filter(json_member_or_null(input, "requiere"), kRequirements, 3));
  out["formato"] = allowed_value_pick(json_member_or_null(input, "formato"), kFormats, "vertical");
  out["camara_lenta"] = boolean_on(json_member_or_null(input, "camara_lenta"));
  out["efectos"] = std::move(rules);
  out["musica"] = recipe_music(input);
  out["audio_juego"] = boolean_on(json_member_or_null(input, "audio_juego"));
  out["voz"] = boolean_on(json_member_or_null(input, "voz"));
  // At most 200 entries, each left whole, since a shortened one would be a different text and no
  // longer name what it excludes.
  out["excluir"] = text_elements(json_member_or_null(input, "excluir"), 200, 0);
  // The page sends the plan's recipe back on every change: a notice an earlier
  // normalisation added is this normalisation's to add again, or not.
  Json not_understood =
      text_elements(json_member_or_null(input, "no_entendido"), 6, 160, kFireworksNotice);
  // Appended after the limit of six, so entries from the input cannot crowd out this run's
  // notices.
  for (const std::string& notice : notices) not_understood.push_back(notice);
  out["no_entendido"] = std::move(not_understood);
  // These go through unchanged, whatever their type, and a key that is absent stays absent and is
  // not set to null.
  for (const char* carried : {"pedido", "_modelo"}) {
    if (input.is_object() && input.contains(carried)) out[carried] = input.at(carried);
  }
  return out;
}

}  // namespace tlv::director
