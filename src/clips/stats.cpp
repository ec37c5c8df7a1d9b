// The recorder's statistics file "estadisticas.jsonl": match lines by match id
// and every line that names a clip, by clip id.
#include "base/files.h"
#include "clips/clips.h"
#include "clips/unicode.h"

namespace tlv::clips {

ClipStats clip_stats_parse(std::string_view text) {
  ClipStats stats;
  // A line the recorder left half written (or cut inside a character) is
  // skipped on its own; the other lines still count.
  for (Json& value : json_lines_parse(text)) {
    const std::string* tipo = json_text(json_member(value, "tipo"));
    const std::string* partida = json_text(json_member(value, "partida"));
    if (tipo != nullptr && *tipo == "partida" && partida != nullptr) {
      stats.partidas.insert_or_assign(*partida, value);
    }
    if (const std::string* clip = json_text(json_member(value, "clip"))) {
      stats.por_clip[*clip].push_back(std::move(value));
    }
  }
  return stats;
}

ClipStats clip_stats_load(const std::filesystem::path& clips_root) {
  auto bytes = read_file_bytes(clips_root / "estadisticas.jsonl");
  if (!bytes) return {};
  return clip_stats_parse(*bytes);
}

std::vector<Json> clip_stats_kills(const std::vector<Json>& lines) {
  std::vector<Json> kills;
  for (const Json& line : lines) {
    const std::string* tipo = json_text(json_member(line, "tipo"));
    if (tipo == nullptr || *tipo != "baja") continue;
    if (auto name = json_trimmed(json_member(line, "enemigo"))) {
      if (enemy_name_is_placeholder(*name)) continue;
    }
    kills.push_back(line);
  }
  return kills;
}

}  // namespace tlv::clips
