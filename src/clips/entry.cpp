// The JSON the page gets for a clip and its kills, as far as the catalogue
// itself knows them (scores and cut facts are added by the edit module).
#include <cmath>

#include "clips/clips.h"

namespace tlv::clips {
namespace {

// Builds the page's objects from a clip record: clip_entry_json fills the clip's fields and calls
// kill_json for each kill. Absent optional values are written as null through optional_json, so
// their keys stay in the object.
template <class T>
Json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

Json kill_json(const KillRecord& kill) {
  Json out = Json::object();
  out["segundo"] = json_seconds(kill.segundo);
  out["enemigo"] = optional_json(kill.enemigo);
  out["nivel"] = optional_json(kill.nivel);
  out["lugar"] = optional_json(kill.lugar);
  out["arma"] = optional_json(kill.arma);
  out["baja_en_partida"] = optional_json(kill.baja_en_partida);
  out["veces"] = optional_json(kill.veces);
  out["motivos"] = kill_labels(kill);
  out["fuente"] = kill.fuente;
  return out;
}

Json clip_entry_json(const ClipRecord& clip) {
  Json out = Json::object();
  out["id"] = clip.id;
  out["fecha"] = clip.fecha;
  out["hora"] = clip.hora;
  out["etiqueta"] = clip.etiqueta;
  out["carpeta"] = clip.carpeta;
  // The recorded length as it stands; clip_duration is not called, so building an entry never
  // starts a probe.
  out["duracion"] = json_seconds(clip.duracion);
  out["mb"] = json_seconds(round1(static_cast<double>(clip.size) / 1048576.0));
  out["bajas"] = clip.kills.size();
  out["archivado"] = clip.archivado;
  std::optional<std::string> ai_title;
  if (clip.ia) ai_title = json_trimmed(json_member(*clip.ia, "titulo"));
  // The AI title comes first; the caption made from the kills fills in when there is none.
  out["titulo"] = ai_title ? *ai_title : kill_streak_caption(clip.kills);
  out["partida"] = clip_context_line(clip);
  Json kills = Json::array();
  for (const KillRecord& kill : clip.kills) kills.push_back(kill_json(kill));
  // Here the key holds the kill objects, while inside each of them the same key holds that kill's
  // labels.
  out["motivos"] = std::move(kills);
  // The killer alone decides: a clip with a killcam time but no killer gets null.
  if (clip.asesino) {
    Json death = Json::object();
    death["asesino"] = *clip.asesino;
    death["killcam"] = json_seconds(clip.killcam);
    out["muerte"] = std::move(death);
  } else {
    out["muerte"] = nullptr;
  }
  out["ia"] = clip.ia.has_value();
  out["analisis_mrv"] = clip.analisis.has_value();
  out["mic"] = clip_mic_source(clip).modo;
  return out;
}

}  // namespace tlv::clips
