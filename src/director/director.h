#pragma once
// The montage director: a request becomes a recipe, the recipe a plan of
// kills, effects, cuts and music, and the plan one rendered video.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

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

}  // namespace tlv::director
