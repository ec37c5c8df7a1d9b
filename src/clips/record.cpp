// One clip's record: its file name, size, the recorder's sidecars, its lines
// of the statistics file and the cached AI analysis, merged into kills and
// downs.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/sweep.h"
#include "base/text.h"
#include "clips/clips.h"
#include "clips/unicode.h"
#include "common/ascii.h"

namespace fs = std::filesystem;

namespace tlv::clips {
namespace {

// A clip id is checked, split and turned into a path, and the file name gives day, time and label.
// The sidecar's events then become kills and downs, paired by position with the clip's statistics
// lines, and are sorted by time. The AI analysis comes last: it adds detail to kills already
// found, or supplies the kills when there are none. The path helpers derive the places of the
// sidecars and caches from the clip path or the id.
struct NameParts {
  std::string fecha, hora, etiqueta;
};

// MRV_YYYY-MM-DD_HH-MM-SS_label.mp4, prefix and label optional.
std::optional<NameParts> parse_clip_name(std::string_view name) {
  if (!name.ends_with(".mp4") && !name.ends_with(".MP4")) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - 4);
  if (stem.size() >= 4 && name.starts_with("MRV_")) stem.remove_prefix(4);
  std::size_t first = stem.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view date = stem.substr(0, first);
  std::string_view rest = stem.substr(first + 1);
  // The label is whatever follows the second underscore and may hold more of them:
  // "21-30-15_doble_baja" gives hora "21:30:15" and etiqueta "doble_baja". Without a second
  // underscore the whole rest is the time and the label is "manual".
  std::size_t second = rest.find('_');
  std::string_view time = rest.substr(0, second);
  if (!is_day_name(date)) return std::nullopt;
  NameParts parts;
  parts.fecha = std::string(date);
  parts.hora = std::string(time);
  std::replace(parts.hora.begin(), parts.hora.end(), '-', ':');
  parts.etiqueta =
      second == std::string_view::npos ? "manual" : std::string(rest.substr(second + 1));
  return parts;
}

// Empty pieces are kept, so the result has at least one part: "" gives one empty part and "a/"
// gives "a" and an empty one. The loader relies on this to reject an id without a file name.
std::vector<std::string> split_id(std::string_view id) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = id.find('/', start);
    parts.emplace_back(id.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// The extension replaces ".mp4" instead of following it: "x.mp4" with ".analisis.json" becomes
// "x.analisis.json" in the same folder.
fs::path beside_clip(const fs::path& clip_path, std::string_view extension) {
  std::string name = path_to_utf8(clip_path.filename());
  if (name.ends_with(".mp4")) name.resize(name.size() - 4);
  return clip_path.parent_path() / path_from_utf8(name + std::string(extension));
}

std::optional<Json> stats_match(const std::vector<Json>& lines, const ClipStats& stats) {
  for (const Json& line : lines) {
    const std::string* id = json_text(json_member(line, "partida"));
    if (id == nullptr) continue;
    auto it = stats.partidas.find(*id);
    if (it != stats.partidas.end()) return it->second;
    // The first line with a match id decides. If the statistics hold no match under it, later ids
    // are not tried and the match is pieced together from the clip's own lines below.
    break;
  }
  for (const Json& line : lines) {
    if (json_text(json_member(line, "modo")) || json_text(json_member(line, "mapa")) ||
        json_text(json_member(line, "juego"))) {
      Json match = Json::object();
      // Each of the four keys is set, with null for a missing value, so the pieced-together match
      // has a fixed shape. The values come from one line and are not mixed across lines.
      for (const char* key : {"juego", "modo", "mapa", "lugar"}) {
        const Json* value = json_member(line, key);
        match[key] = value ? *value : Json(nullptr);
      }
      return match;
    }
  }
  return std::nullopt;
}

std::optional<std::string> recorder_category(const Json& event) {
  if (const std::string* category = json_text(json_member(event, "categoria_arma"))) {
    // The recorder's category counts just when it is a known one after lower-casing; otherwise the
    // weapon's name decides.
    std::string lower = utf8_lower(*category);
    if (is_weapon_category(lower)) return lower;
  }
  if (const std::string* weapon = json_text(json_member(event, "arma"))) {
    return weapon_category_from_name(*weapon);
  }
  return std::nullopt;
}

void apply_events(const Json& events, const std::vector<Json>& kill_lines, ClipRecord& clip) {
  if (!events.is_array()) return;
  for (const Json& event : events) {
    double segundo = json_number(json_member(event, "segundo")).value_or(0.0);
    const std::string* tipo = json_text(json_member(event, "tipo"));
    if (tipo == nullptr) continue;
    std::optional<std::string> enemigo = json_trimmed(json_member(event, "enemigo"));
    if (*tipo == "baja") {
      if (enemigo && enemy_name_is_placeholder(*enemigo)) continue;
      // Events and statistics lines share no key, so the nth accepted kill takes the nth line.
      // clip_stats_kills skips the same placeholder names as the check above; if the two filters
      // differed, each later kill would get its neighbour's place and count. For the same reason
      // clip.kills must start empty and must not be sorted before this loop ends.
      std::size_t i = clip.kills.size();
      KillRecord kill;
      kill.segundo = segundo;
      kill.enemigo = enemigo;
      kill.nivel = json_int(json_member(event, "nivel"));
      kill.medallas = json_nonempty_strings(json_member(event, "medallas"));
      kill.arma = json_trimmed(json_member(event, "arma"));
      const Json* line = i < kill_lines.size() ? &kill_lines[i] : nullptr;
      if (line != nullptr) {
        kill.lugar = json_trimmed(json_member(*line, "lugar"));
        kill.veces = json_int(json_member(*line, "veces"));
      }
      kill.baja_en_partida = json_int(json_member(event, "baja_en_partida"));
      // The event's own count has priority; the statistics line just fills the gap.
      if (!kill.baja_en_partida && line != nullptr) {
        kill.baja_en_partida = json_int(json_member(*line, "baja_en_partida"));
      }
      kill.categoria_arma = recorder_category(event);
      kill.fuente = "mrv";
      clip.kills.push_back(std::move(kill));
    } else if (*tipo == "killcam" || *tipo == "derribo") {
      auto& slot = *tipo == "killcam" ? clip.killcam : clip.derribo;
      // The first killcam and the first knock-down keep their times, and the first name given by
      // either is the killer. By contrast, a later "fin_killcam" or "resultado" replaces the
      // earlier one.
      if (!slot) slot = segundo;
      if (!clip.asesino && enemigo) clip.asesino = enemigo;
    } else if (*tipo == "fin_killcam") {
      clip.fin_killcam = segundo;
    } else if (*tipo == "derribaste") {
      if (enemigo && enemy_name_is_placeholder(*enemigo)) continue;
      clip.downs.push_back(DownEvent{enemigo, segundo, false});
    } else if (*tipo == "resultado") {
      clip.resultado = event;
    }
  }
}

// The AI kill nearest to `t` at less than 2.5 s, the first on equal distances.
const Json* nearest_ai_kill(const Json& ai_kills, double t) {
  const Json* best = nullptr;
  double best_distance = 0;
  for (const Json& ai : ai_kills) {
    auto s = json_number(json_member(ai, "segundo"));
    if (!s) continue;
    double distance = std::fabs(*s - t);
    // Written as a negated "less than" so that a NaN distance is rejected too; exactly 2.5 s is
    // already too far.
    if (!(distance < 2.5)) continue;
    if (best == nullptr || distance < best_distance) {
      best = &ai;
      best_distance = distance;
    }
  }
  return best;
}

void merge_ai_kills(const Json& ia, ClipRecord& clip) {
  const Json* ai_kills = json_member(ia, "bajas");
  if (ai_kills == nullptr || !ai_kills->is_array()) return;
  // Kills from the recorder are enriched but never added to here: an AI kill with no recorded kill
  // near it is dropped. One AI kill may serve two recorded kills that are both close to it. The
  // times stay untouched, so the caller's sorting still holds.
  if (!clip.kills.empty()) {
    for (KillRecord& kill : clip.kills) {
      const Json* ai = nearest_ai_kill(*ai_kills, kill.segundo);
      if (ai == nullptr) continue;
      kill.motivo = json_trimmed(json_member(*ai, "motivo"));
      // Weapon and category are replaced just when the AI names one, so a silent AI does not erase
      // what the recorder knew.
      if (auto arma = json_trimmed(json_member(*ai, "arma"))) kill.arma = std::move(arma);
      if (auto category = kill_weapon_category(*ai)) kill.categoria_arma = std::move(category);
      const Json* headshot = json_member(*ai, "headshot");
      // The medal is added once, whatever the case of an existing one; a second copy would repeat
      // the label and add its score weight again.
      if (headshot != nullptr && headshot->is_boolean() && headshot->get<bool>() &&
          std::none_of(kill.medallas.begin(), kill.medallas.end(),
                       [](const std::string& m) { return ascii_iequals(m, "HEADSHOT"); })) {
        kill.medallas.push_back("HEADSHOT");
      }
      kill.distancia = json_trimmed(json_member(*ai, "distancia"));
    }
    return;
  }
  for (const Json& ai : *ai_kills) {
    auto s = json_number(json_member(ai, "segundo"));
    if (!s) continue;
    KillRecord kill;
    kill.segundo = *s;
    kill.enemigo = json_trimmed(json_member(ai, "enemigo"));
    kill.medallas = json_nonempty_strings(json_member(ai, "medallas"));
    kill.motivo = json_trimmed(json_member(ai, "motivo"));
    kill.arma = json_trimmed(json_member(ai, "arma"));
    kill.distancia = json_trimmed(json_member(ai, "distancia"));
    kill.categoria_arma = kill_weapon_category(ai);
    kill.fuente = "ia";
    clip.kills.push_back(std::move(kill));
  }
  // The AI's list may be in any order, while later steps, such as the score's gaps between
  // neighbours, expect ascending times. The loader's own sort ran before this merge, so these
  // kills need theirs here.
  std::stable_sort(clip.kills.begin(), clip.kills.end(),
                   [](const KillRecord& a, const KillRecord& b) { return a.segundo < b.segundo; });
}

// Repeated endings go too: "a.mp4.mp4" becomes "a". The cache names below share this step, so an
// id with or without the ending leads to the same slug.
std::string without_trailing_mp4(std::string_view id) {
  while (id.ends_with(".mp4")) id.remove_suffix(4);
  return std::string(id);
}

}  // namespace

fs::path sidecar_path(const fs::path& clip_path) { return beside_clip(clip_path, ".json"); }
fs::path analysis_path(const fs::path& clip_path) {
  return beside_clip(clip_path, ".analisis.json");
}

fs::path ai_cache_path(std::string_view id) {
  return data_dir() / "ia" / path_from_utf8(file_slug(without_trailing_mp4(id)) + ".json");
}

std::string flash_cache_name(std::string_view id) {
  // Named after the clip's folders and name, so longer than the clip's own
  // name: a long one is cut and marked with its digest to fit wherever the
  // clip's name fits.
  const std::string slug = file_slug(without_trailing_mp4(id));
  const std::size_t slash = id.rfind('/');
  // The length in bytes of what follows the last slash: "a/b.mp4" has 7 bytes and its slash at 1,
  // which leaves 5. The room is raised to kRenderTemporaryRoom when the clip's name is shorter
  // than that.
  const std::size_t clip_name = slash == std::string_view::npos ? id.size() : id.size() - slash - 1;
  const std::size_t room = std::max(clip_name, kRenderTemporaryRoom);
  return name_fitted(slug, ".json", room, slug);
}

fs::path flash_cache_path(std::string_view id) {
  return data_dir() / "marcas" / path_from_utf8(flash_cache_name(id));
}

// Uses the same folder and slug as flash_cache_path but does not fit the name to a length, so the
// two paths can differ for a long id.
fs::path flash_cache_uncut_path(std::string_view id) {
  return data_dir() / "marcas" / path_from_utf8(file_slug(without_trailing_mp4(id)) + ".json");
}

fs::path length_cache_path(std::string_view id) {
  return data_dir() / "duraciones" / path_from_utf8(file_slug(without_trailing_mp4(id)) + ".json");
}

// Case, outer spaces and trailing exclamation marks are ignored, so " Enemy!! " is a placeholder.
// A name made of nothing but exclamation marks ends up empty and is not one.
bool enemy_name_is_placeholder(std::string_view name) {
  std::string text = utf8_trim(name);
  while (text.ends_with('!')) text.pop_back();
  if (text.empty()) return false;
  std::string lower = utf8_lower(text);
  return lower == "enemy" || lower == "danger" || lower == "an enemy" || lower == "disconnected";
}

std::optional<ClipRecord> clip_record_load(const fs::path& clips_root, std::string_view id,
                                           const ClipStats& stats) {
  // Every route opens a clip by an id that passes this check: a file whose
  // id does not (a control character or ":" in its name, possible outside
  // Windows) would be listed and then found by none of them.
  if (!clip_id_valid(id)) return std::nullopt;
  std::vector<std::string> parts = split_id(id);
  ClipRecord clip;
  clip.id = std::string(id);
  clip.path = clips_root;
  for (const std::string& part : parts) clip.path /= path_from_utf8(part);
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  auto name = parse_clip_name(parts.back());
  if (!name) return std::nullopt;
  clip.fecha = std::move(name->fecha);
  clip.hora = std::move(name->hora);
  clip.etiqueta = std::move(name->etiqueta);
  clip.carpeta = parts.size() > 1 ? parts[1] : std::string();

  // Only a regular file is a clip: a folder or a device named like a video is not.
  std::error_code ec;
  // The error-code forms keep a file that vanishes between the two calls from throwing; the clip
  // is then simply not loaded.
  fs::file_status status = fs::status(clip.path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  std::uintmax_t size = fs::file_size(clip.path, ec);
  if (ec) return std::nullopt;
  clip.size = size;

  std::optional<Json> sidecar = json_read_listed(sidecar_path(clip.path), kCapRecorderFile);
  clip.analisis = json_read_listed(analysis_path(clip.path), kCapRecorderFile);
  clip.ia = json_read_listed(ai_cache_path(id), kCapDocument);
  if (sidecar) {
    if (const Json* audio = json_member(*sidecar, "audio")) clip.audio = *audio;
  }

  // The reference below needs a lasting empty list to bind to when the statistics do not name the
  // clip.
  static const std::vector<Json> kNoLines;
  auto found = stats.por_clip.find(clip.id);
  const std::vector<Json>& lines = found == stats.por_clip.end() ? kNoLines : found->second;
  std::vector<Json> kill_lines = clip_stats_kills(lines);
  clip.partida = stats_match(lines, stats);

  if (sidecar) {
    clip.duracion = json_number(json_member(*sidecar, "duracion"));
    const Json* archived = json_member(*sidecar, "archivado");
    if (archived != nullptr && archived->is_boolean()) clip.archivado = archived->get<bool>();
    if (const Json* events = json_member(*sidecar, "eventos")) {
      apply_events(*events, kill_lines, clip);
    }
  }
  // The sidecar's length comes first; the AI's is used when the sidecar is absent or has none.
  if (!clip.duracion && clip.ia) clip.duracion = json_number(json_member(*clip.ia, "_duracion"));

  // Sorting has to wait until the events are paired with their lines by position, and comes before
  // the AI merge, which keeps this order. The stable sort leaves kills of the same second in event
  // order.
  std::stable_sort(clip.kills.begin(), clip.kills.end(),
                   [](const KillRecord& a, const KillRecord& b) { return a.segundo < b.segundo; });
  std::stable_sort(clip.downs.begin(), clip.downs.end(),
                   [](const DownEvent& a, const DownEvent& b) { return a.segundo < b.segundo; });
  if (clip.ia) merge_ai_kills(*clip.ia, clip);
  return clip;
}

}  // namespace tlv::clips
