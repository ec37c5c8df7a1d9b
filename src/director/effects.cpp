// Effect sounds, visuals and rule labels of the chosen kills.
#include <algorithm>
#include <string>

#include "director/internal.h"

namespace tlv::director {
namespace {

// Gives an empty text when there is no usable "cuando". The view points into the rule's own
// string, so the rule must outlive it.
std::string_view when_text(const Json& rule) {
  if (!rule.is_object()) return {};
  auto it = rule.find("cuando");
  if (it == rule.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The clip's full kill count decides first, so a kill qualifies even when it is the only one
// chosen from a clip with several.
bool multi_kill(std::span<const PlanKill> chosen, std::size_t i,
                std::span<const clips::ClipRecord> clips) {
  const std::size_t clip = chosen[i].clip;
  if (clip < clips.size() && clips[clip].kills.size() > 1) return true;
  return std::ranges::count_if(chosen, [&](const PlanKill& k) { return k.clip == clip; }) >= 2;
}

// "primera" and "ultima" go by position, so chosen must already be in time order. A single chosen
// kill is both. "baja" ends in false here and is left to plan_effects.
bool rule_matches(std::string_view when, std::span<const PlanKill> chosen, std::size_t i,
                  std::span<const clips::ClipRecord> clips) {
  if (when == "ultima") return i + 1 == chosen.size();
  if (when == "primera") return i == 0;
  if (when == "headshot") return chosen[i].headshot;
  if (when == "larga_distancia") return chosen[i].larga;
  if (when == "multibaja") return multi_kill(chosen, i, clips);
  return false;
}

double rule_volume(const Json& rule) {
  auto it = rule.find("volumen");
  return it != rule.end() && it->is_number() ? it->get<double>() : 1.0;
}

void apply_rule(PlanKill& kill, const Json& rule) {
  const double volume = rule_volume(rule);
  const std::string_view when = when_text(rule);
  // Strength belongs to the rule, not the kill: a headshot reached through a "primera" rule at
  // volume 1.0 gets the normal visuals.
  const bool strong = volume >= 1.3 || when == "headshot" || when == "ultima";
  // The key is tested first because reading an absent key of a const object is not allowed. The
  // label is added even if the rule brings no effects.
  kill.reglas.emplace_back(effect_rule_label(rule.contains("cuando") ? rule["cuando"] : Json()));
  if (auto it = rule.find("sonidos"); it != rule.end() && it->is_array()) {
    for (const Json& name : *it) {
      if (!name.is_string()) continue;
      const std::string& text = name.get_ref<const std::string&>();
      // The first rule to name a sound fixes its volume: "golpe" at 1.0 and then at 1.5 stays at
      // 1.0. Visuals keep their first strength in the same way.
      if (std::ranges::none_of(kill.sonidos, [&](const EffectSound& s) { return s.nombre == text; })) {
        kill.sonidos.push_back({text, volume});
      }
    }
  }
  if (auto it = rule.find("visuales"); it != rule.end() && it->is_array()) {
    for (const Json& name : *it) {
      if (!name.is_string()) continue;
      const std::string& text = name.get_ref<const std::string&>();
      if (std::ranges::none_of(kill.visuales,
                               [&](const EffectVisual& v) { return v.nombre == text; })) {
        kill.visuales.push_back({text, strong});
      }
    }
  }
}

}  // namespace

// Returns one match at a time; the caller resumes from the result plus one to collect them all.
// Rules that are not objects are skipped.
std::optional<std::size_t> effect_when_parse(const Json& rules, std::size_t from,
                                             std::span<const PlanKill> chosen, std::size_t i,
                                             std::span<const clips::ClipRecord> clips) {
  if (!rules.is_array() || i >= chosen.size()) return std::nullopt;
  for (std::size_t r = from; r < rules.size(); ++r) {
    if (rules[r].is_object() && rule_matches(when_text(rules[r]), chosen, i, clips)) return r;
  }
  return std::nullopt;
}

// Anything unrecognised, a non-text value included, is labelled as the general rule. The results
// are string literals, so they stay valid after the argument is gone.
std::string_view effect_rule_label(const Json& cuando) {
  const std::string_view when = cuando.is_string() ? cuando.get_ref<const std::string&>() : "";
  if (when == "ultima") return "última baja";
  if (when == "primera") return "primera baja";
  if (when == "headshot") return "tiro a la cabeza";
  if (when == "multibaja") return "multibaja";
  if (when == "larga_distancia") return "larga distancia";
  return "cada baja";
}

void plan_effects(std::vector<PlanKill>& chosen, std::span<const clips::ClipRecord> clips,
                  const Json& rules) {
  if (!rules.is_array()) return;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    std::vector<std::size_t> matched;
    for (auto r = effect_when_parse(rules, 0, chosen, i, clips); r;
         r = effect_when_parse(rules, *r + 1, chosen, i, clips)) {
      matched.push_back(*r);
    }
    // The general rule is for the kills that no specific rule took.
    if (matched.empty()) {
      for (std::size_t r = 0; r < rules.size(); ++r) {
        if (rules[r].is_object() && when_text(rules[r]) == "baja") matched.push_back(r);
      }
    }
    // Matches are applied in recipe order, which decides whose volume and strength win when two
    // rules name the same effect.
    for (std::size_t r : matched) apply_rule(chosen[i], rules[r]);
  }
}

}  // namespace tlv::director
