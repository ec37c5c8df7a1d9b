// What the recorder knows about a clip's match: whether it was won, and the
// one-line context shown beside the clip.
#include "clips/clips.h"
#include "clips/unicode.h"

namespace tlv::clips {

// A win needs one positive sign: "ganada" as boolean true, or a "posicion" of 1 in the match or in
// the result event, so "ganada" false with position 1 still counts as won. The context line joins
// mode, map, place and that win, but needs the match object: a win known from the result alone
// gives an empty line.
bool clip_match_won(const ClipRecord& clip) {
  if (clip.partida) {
    const Json* won = json_member(*clip.partida, "ganada");
    if (won != nullptr && won->is_boolean() && won->get<bool>()) return true;
    if (json_int(json_member(*clip.partida, "posicion")) == 1) return true;
  }
  if (clip.resultado && json_int(json_member(*clip.resultado, "posicion")) == 1) return true;
  return false;
}

std::string clip_context_line(const ClipRecord& clip) {
  if (!clip.partida) return {};
  std::vector<std::string> parts;
  if (const std::string* modo = json_text(json_member(*clip.partida, "modo"))) {
    parts.push_back(*modo);
  }
  if (const std::string* mapa = json_text(json_member(*clip.partida, "mapa"))) {
    parts.push_back(*mapa);
  }
  // The first kill in list order that carries a place supplies it; the match's own "lugar" is used
  // just when no kill has one.
  const KillRecord* placed = nullptr;
  for (const KillRecord& kill : clip.kills) {
    if (kill.lugar) {
      placed = &kill;
      break;
    }
  }
  if (placed != nullptr) {
    parts.push_back(*placed->lugar);
  } else if (auto lugar = json_trimmed(json_member(*clip.partida, "lugar"))) {
    parts.push_back(*lugar);
  }
  if (clip_match_won(clip)) parts.push_back("Victoria 🏆");
  std::string line;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += " · ";
    line += parts[i];
  }
  return line;
}

}  // namespace tlv::clips
