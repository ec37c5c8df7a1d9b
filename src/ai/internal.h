#pragma once
// What the files of the AI module share among themselves.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tlv::ai {

// Refusals before any request: a name or key that would change the request.
inline constexpr std::string_view kGeminiKeyUnsafe =
    "la clave de Gemini tiene caracteres no válidos (Ajustes → IA)";
inline constexpr std::string_view kGeminiModelUnsafe =
    "el nombre del modelo de Gemini no es válido (Ajustes → IA)";
inline constexpr std::string_view kCloudflareTokenUnsafe =
    "el token de Cloudflare tiene caracteres no válidos (Ajustes → IA)";
inline constexpr std::string_view kCloudflareAccountUnsafe =
    "el ID de cuenta de Cloudflare no es válido (Ajustes → IA)";
inline constexpr std::string_view kCloudflareModelUnsafe =
    "el nombre del modelo de Cloudflare no es válido (Ajustes → IA → Modelo de Cloudflare)";

// A peer's JSON: as json_parse, and absent when nested deeper than
// kMaxPeerJsonDepth (the program's JSON writer recurses per level).
inline constexpr std::size_t kMaxPeerJsonDepth = 128;
std::optional<Json> peer_json_parse(std::string_view text);

// The number with that many decimals, rounded, "." as the point.
std::string fixed(double value, int decimals);

// The value at a JSON pointer, or null when it is missing or the pointer
// does not fit the value's shape.
Json json_at(const Json& value, std::string_view pointer);

}  // namespace tlv::ai
