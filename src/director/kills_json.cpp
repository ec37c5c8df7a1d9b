// The plan's kill list as the page shows it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "director/internal.h"
#include "director/text_format.h"

namespace tlv::director {
namespace {

// JSON has no NaN or infinity, so a time that is not finite goes out as an explicit null.
Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Null means that there is no value; a text that is present but empty stays "".
Json text_or_null(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A name without a label still gives "sonido", so the sound keeps its place in the list.
std::string_view sound_label(std::string_view name) {
  if (name == "golpe") return "🥊 golpe";
  if (name == "whoosh") return "💨 whoosh";
  if (name == "fuegos") return "🎆 fuegos artificiales";
  if (name == "explosion") return "💥 explosión";
  if (name == "explosion_fuerte") return "💥💥 explosión fuerte";
  return "sonido";
}

std::string_view visual_label(std::string_view name) {
  if (name == "zoom") return "🔍 zoom";
  if (name == "destello") return "⚡ destello";
  if (name == "sacudida") return "📳 sacudida";
  return "efecto";
}

// The characters a URL can carry unescaped. Plain ranges, unlike isalnum, do not depend on the
// locale and turn down the bytes from 0x80 up.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

Json kill_json(const PlanKill& kill, const clips::ClipRecord& clip) {
  // Static because the reference below may bind to it. A kill index past the clip's records then
  // reads a default record, not memory out of bounds.
  static const clips::KillRecord kNoRecord;
  const clips::KillRecord& record =
      kill.kill < clip.kills.size() ? clip.kills[kill.kill] : kNoRecord;
  Json medals = Json::array();
  for (const std::string& code : record.medallas) medals.push_back(clips::medal_label(code));
  // Sounds first, then visuals, in one flat array of labels.
  Json effects = Json::array();
  for (const EffectSound& sound : kill.sonidos) effects.push_back(sound_label(sound.nombre));
  for (const EffectVisual& visual : kill.visuales) effects.push_back(visual_label(visual.nombre));
  std::string rules;
  for (const std::string& label : kill.reglas) {
    if (!rules.empty()) rules += " + ";
    rules += label;
  }
  Json out = Json::object();
  out["key"] = kill.key;
  out["clip"] = clip.id;
  out["fecha"] = clip.fecha;
  out["hora"] = clip.hora;
  out["t"] = number_or_null(record.segundo);
  out["disparo"] = number_or_null(kill.disparo);
  out["enemigo"] = text_or_null(record.enemigo);
  out["medallas"] = std::move(medals);
  out["arma"] = text_or_null(record.arma);
  out["categoria"] = text_or_null(record.categoria_arma);
  out["headshot"] = kill.headshot;
  out["larga"] = kill.larga;
  out["efectos"] = std::move(effects);
  out["regla"] = std::move(rules);
  out["thumb"] = plan_thumb_link(clip.id, kill.disparo);
  return out;
}

}  // namespace

// The id is escaped byte by byte, so "a ñ" becomes "a%20%C3%B1" and an "&" in it cannot start
// another parameter.
std::string plan_thumb_link(std::string_view clip_id, double disparo) {
  std::string id;
  for (char ch : clip_id) {
    // Without the cast, a signed char holding 0xC3 would widen to a negative number and print as
    // FFFFFFC3, cut short by the buffer.
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      id += ch;
    } else {
      // The percent sign, two hex digits and the closing zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(c));
      id += escaped;
    }
  }
  // A negative time is raised to 0, the start of the clip.
  return "/thumb?id=" + id + "&t=" + fixed_text(std::max(disparo, 0.0), 1);
}

Json plan_kills_json(std::span<const PlanSegment> segments,
                     std::span<const clips::ClipRecord> clips) {
  Json out = Json::array();
  for (const PlanSegment& segment : segments) {
    // The segment's index must belong to this same clip list; one past its end is passed over with
    // its kills.
    if (segment.clip >= clips.size()) continue;
    for (const PlanKill& kill : segment.kills) out.push_back(kill_json(kill, clips[segment.clip]));
  }
  return out;
}

}  // namespace tlv::director
