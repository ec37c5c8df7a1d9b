#pragma once
// The montage director: a request becomes a recipe, the recipe a plan of
// kills, effects, cuts and music, and the plan one rendered video.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "clips/clips.h"
#include "edit/edit.h"

namespace tlv::director {

// The closed lists a recipe may name, each in its fixed order.
inline constexpr std::string_view kOrders[] = {"recientes", "mejores"};
inline constexpr std::string_view kPeriods[] = {"hoy", "ayer", "semana", "mes", "todo"};
inline constexpr std::string_view kWeapons[] = {
    "francotirador", "tirador", "fusil",    "subfusil",       "ametralladora",
    "escopeta",      "pistola", "lanzador", "cuerpo_a_cuerpo"};
inline constexpr std::string_view kRequirements[] = {"headshot", "larga_distancia",
                                                     "multibaja"};
inline constexpr std::string_view kFormats[] = {"vertical", "horizontal"};
inline constexpr std::string_view kWhens[] = {"baja",      "headshot", "larga_distancia",
                                              "multibaja", "primera",  "ultima"};
inline constexpr std::string_view kSounds[] = {"explosion", "explosion_fuerte", "fuegos",
                                               "whoosh", "golpe"};
inline constexpr std::string_view kVisuals[] = {"destello", "sacudida", "zoom"};
inline constexpr std::string_view kSyncs[] = {"primer_impacto", "mejor_impacto", "inicio"};

// Fireworks are only heard for now; the picture gets a flash and a zoom.
inline constexpr std::string_view kFireworksNotice =
    "Los fuegos artificiales EN PANTALLA llegan en la fase 2; por ahora van destello + zoom "
    "(el sonido de fuegos sí va).";

// One value of a closed list: a text trimmed and lower-cased that equals one
// of `allowed`, else `fallback`.
std::string allowed_value_pick(const Json& value, std::span<const std::string_view> allowed,
                               std::string_view fallback);
// Names of a closed list from one text or an array of texts: trimmed,
// lower-cased, no repeats, at most `max`, in order of first appearance.
std::vector<std::string> allowed_names_filter(const Json& value,
                                              std::span<const std::string_view> allowed,
                                              std::size_t max);

// The complete recipe (every key, in its fixed order) from any JSON value:
// what is understood is kept, what is out of range clamped, the rest takes
// its default. Never fails; a song is kept only when it is in the library.
Json recipe_normalize(const Json& input);

// ---- effects and cuts of the chosen kills ------------------------------------

struct EffectSound {
  std::string nombre;
  double volumen = 1.0;
};

struct EffectVisual {
  std::string nombre;
  bool fuerte = false;  // the strong variant
};

// One chosen kill of the plan.
struct PlanKill {
  std::string key;         // clip id, "#", second with one decimal
  std::string fecha_hora;  // date, time and zero-padded second: orders by bytes
  std::size_t clip = 0;    // into the plan's clips
  std::size_t kill = 0;    // into that clip's kills
  double disparo = 0;      // where the shot is placed, clip seconds
  double puntuacion = 0;
  bool impacto = false;  // disparo came from an AI impact
  bool headshot = false;
  bool larga = false;
  std::vector<EffectSound> sonidos;    // no two of one name
  std::vector<EffectVisual> visuales;  // no two of one name
  std::vector<std::string> reglas;     // one label per matched rule
};

// The next rule from `from` whose specific "cuando" matches kill `i` of the
// time-ordered chosen kills; "baja" and unknown texts never match here.
std::optional<std::size_t> effect_when_parse(const Json& rules, std::size_t from,
                                             std::span<const PlanKill> chosen, std::size_t i,
                                             std::span<const clips::ClipRecord> clips);
// The label a matched rule leaves on the kill.
std::string_view effect_rule_label(const Json& cuando);
// Fills sounds, visuals and labels of every chosen kill (time order) from the
// recipe's rules; kills no specific rule took get the "baja" rules.
void plan_effects(std::vector<PlanKill>& chosen, std::span<const clips::ClipRecord> clips,
                  const Json& rules);

// Kills of one clip less than this apart share one cut.
inline constexpr double kCutJoinGap = 9.0;
// [first, last) runs of the chosen kills that become one cut each.
std::vector<std::pair<std::size_t, std::size_t>> kill_groups(std::span<const PlanKill> chosen);

struct CutBounds {
  double start = 0;
  double end = 0;
};
// Where a cut starts and ends on its clip: shortly before the first shot,
// shortly after the last kill, never into a later killcam or downing.
// `first_window_start` is the start of the first kill's window; `last_second`
// the last kill's recorded second.
CutBounds cut_bounds(const clips::ClipRecord& clip, double duration, double first_disparo,
                     double first_window_start, double last_second);
// The slow parts of a cut: each kill's window (around an AI impact, else
// `windows[k]`), clipped to the cut, kept from 0.15 s, merged in kill order.
std::vector<edit::LabelledInterval> cut_slow_parts(
    std::span<const PlanKill> group, std::span<const std::pair<double, double>> windows,
    CutBounds bounds);

// One cut of the montage.
struct PlanSegment {
  edit::EditTimeline timeline;
  std::vector<PlanKill> kills;  // time order, with their effects
  std::size_t clip = 0;         // into the plan's clips
};
// The cut of one group of kills of `clip`, whose length is `duration`: one
// kept piece and, when `slow` is on, the kills' slow parts.
PlanSegment plan_segment_build(const clips::ClipRecord& clip, std::size_t clip_index,
                               double duration, std::vector<PlanKill> group, bool slow,
                               const clips::SlowMotionSettings& settings);
// Every cut of the chosen kills (time order). Makes sure each cut's clip has
// its flash cache and a length (recorded, probed, else 20 s) first.
std::vector<PlanSegment> plan_segments(const std::vector<PlanKill>& chosen,
                                       std::span<const clips::ClipRecord> clips, bool slow,
                                       const clips::SlowMotionSettings& settings);

}  // namespace tlv::director
