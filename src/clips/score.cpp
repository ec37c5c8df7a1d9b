// How well a clip suits the social networks: a score from 0 to 100 with a
// reason for every rule that adds or sets points.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "clips/clips.h"

namespace tlv::clips {
namespace {

// Points build up in a fixed order: a base for the number of kills, extras for medals, close kills
// and a high match count, then the win and the death. Without kills the sum is replaced by a small
// fixed value. An AI score is blended in last and the result is held to 0 to 100. For example, two
// kills 3 s apart in a won match give 52 + 6 + 8 = 66.
constexpr int kBase[] = {0, 30, 52, 68, 80, 88};

// The AI's number as it gave it: shortest round-trip decimal, no exponent.
std::string plain_number(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, which fits
  // here.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

int saturate_int(double value) {
  // Converting NaN or a value outside int's range is undefined behaviour, so these cases are
  // settled before the cast.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) {
    return std::numeric_limits<int>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) {
    return std::numeric_limits<int>::min();
  }
  return static_cast<int>(value);
}

bool ends_in_death(const ClipRecord& clip) {
  return clip.killcam.has_value() || clip.etiqueta.starts_with("muerte") ||
         clip.etiqueta.starts_with("derribo");
}

}  // namespace

ClipScore clip_score(const ClipRecord& clip) {
  ClipScore out;
  long long s = 0;
  const std::size_t kills = clip.kills.size();
  if (kills > 0) {
    // Five kills or more share the last base, 88.
    s = kBase[std::min<std::size_t>(kills, 5)];
    out.porque.push_back(kills == 1 ? "1 baja"
                                    : std::to_string(kills) + " bajas en la misma escena");

    long long weight = 0;
    std::string medals;
    std::string last;
    for (const KillRecord& kill : clip.kills) {
      for (const std::string& code : kill.medallas) {
        weight += medal_weight(code);
        std::string label = medal_label(code);
        // A label equal to the previous one is written once, but its weight still counts: two
        // HEADSHOT medals add 12 points and show "Tiro a la cabeza" once.
        if (!medals.empty() && label == last) continue;
        if (!medals.empty()) medals += ", ";
        medals += label;
        last = std::move(label);
      }
    }
    if (weight > 0) {
      s += std::min(weight, 20LL);
      out.porque.push_back("Medallas: " + medals);
    }

    long long close = 0;
    for (std::size_t i = 1; i < kills; ++i) {
      // Relies on kills sorted by time. Kills at 10, 13 and 20 s have one gap of at most 4 s,
      // worth 6 points; from three such gaps on, the bonus stays at 18.
      if (clip.kills[i].segundo - clip.kills[i - 1].segundo <= 4.0) ++close;
    }
    if (close > 0) {
      s += std::min(6 * close, 18LL);
      out.porque.push_back("Bajas muy seguidas");
    }

    std::optional<std::int64_t> highest;
    for (const KillRecord& kill : clip.kills) {
      if (kill.baja_en_partida && (!highest || *kill.baja_en_partida > *highest)) {
        highest = kill.baja_en_partida;
      }
    }
    if (highest && *highest >= 10) {
      s += 4;
      out.porque.push_back("Ya ibas en tu " + std::to_string(*highest) + "ª baja de la partida");
    } else if (highest && *highest >= 5) {
      s += 2;
      out.porque.push_back(std::to_string(*highest) + "ª baja de la partida");
    }
  }

  if (kills > 0 && clip_match_won(clip)) {
    s += 8;
    out.porque.push_back("Partida ganada 🏆");
  }

  const bool death = ends_in_death(clip);
  if (kills > 0 && death) {
    s -= 6;
    out.porque.push_back("Terminó en muerte (se corta antes de la killcam)");
  } else if (kills == 0 && death) {
    s = 6;
    out.porque.push_back("Muerte sin bajas: mejor para análisis que para redes");
  } else if (kills == 0) {
    s = 4;
    out.porque.push_back("Sin marcas de bajas: usa «Detectar con IA»");
  }

  if (clip.ia) {
    if (auto p = json_number(json_member(*clip.ia, "puntuacion"))) {
      // The AI weighs 45 % and the rules 55 %: with 80 from the AI and 66 from the rules, 36 +
      // 36.3 = 72.3 rounds to 72.
      const double blended = 0.45 * std::clamp(*p, 0.0, 100.0) + 0.55 * static_cast<double>(s);
      s = saturate_int(std::round(blended));
      out.porque.push_back("La IA le dio " + plain_number(*p) + "/100");
    }
  }
  out.puntuacion = static_cast<int>(std::clamp(s, 0LL, 100LL));
  return out;
}

}  // namespace tlv::clips
