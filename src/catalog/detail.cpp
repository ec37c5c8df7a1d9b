// Everything the page shows about one clip: its list entry, the cut an
// export would render, the vertical and horizontal proposals with their
// notices, both analyses and the editor's view of the clip's edit.
#include <cmath>

#include "catalog/catalog.h"
#include "edit/edit.h"

namespace tlv::catalog {

using namespace clips;

namespace {

// Origins for which music_notices reports a missing credit; an empty origin counts too, while a
// song of another origin is never listed as uncredited.
bool credit_origin(const std::string& origen) {
  return origen.empty() || origen == "incompetech" || origen == "youtube" || origen == "ncs" ||
         origen == "fma";
}

// The slow spans become [a, b] pairs and the segments and moments objects, in the timeline's own
// order. Each number passes through json_number_or_null, so readers of the plan must be ready for
// null.
Json plan_json(const edit::EditTimeline& t) {
  Json slow = Json::array();
  for (const auto& [a, b] : t.lentos) {
    slow.push_back(Json::array({edit::json_number_or_null(a), edit::json_number_or_null(b)}));
  }
  Json segments = Json::array();
  for (const edit::RenderSegment& s : t.tramos) {
    segments.push_back(Json{{"a", edit::json_number_or_null(s.a)},
                            {"b", edit::json_number_or_null(s.b)},
                            {"velocidad", edit::json_number_or_null(s.velocidad)}});
  }
  Json moments = Json::array();
  for (const edit::Moment& m : t.momentos) {
    moments.push_back(Json{{"segundo", edit::json_number_or_null(m.segundo)}, {"texto", m.texto}});
  }
  Json plan = Json::object();
  plan["inicio"] = edit::json_number_or_null(t.inicio);
  plan["fin"] = edit::json_number_or_null(t.fin);
  plan["salida"] = edit::json_number_or_null(t.salida);
  plan["portada"] = edit::json_number_or_null(t.portada);
  plan["lentos"] = std::move(slow);
  plan["tramos"] = std::move(segments);
  plan["momentos"] = std::move(moments);
  return plan;
}

// The two music notices of a saved edit's songs that are switched on.
std::vector<std::string> music_notices(std::string_view clip_id) {
  std::vector<std::string> out;
  const std::optional<edit::EditRecord> saved = edit::edit_load(clip_id);
  if (!saved) return out;
  // Kept apart from `uncredited`, because songs that all have their credit still call for the
  // general notice.
  bool any_on = false;
  std::string uncredited;
  for (const edit::EditMusicItem& item : saved->musica) {
    if (!item.on) continue;
    any_on = true;
    // Two such songs named A and B give one notice that begins "Sin crédito: A, B".
    if (item.credito.empty() && credit_origin(item.origen)) {
      if (!uncredited.empty()) uncredited += ", ";
      uncredited += item.nombre;
    }
  }
  if (!any_on) return out;
  out.push_back(
      "Lleva música: aunque sea gratis, TikTok o YouTube pueden detectarla y silenciar el video o "
      "darle las ganancias al dueño. Usa solo música con permiso para redes.");
  if (!uncredited.empty()) {
    out.push_back("Sin crédito: " + uncredited +
                  ". Si su licencia pide dar crédito, escríbelo en ✎ (va solo en la descripción).");
  }
  return out;
}

// `formato` also selects the networks in destinations_json, so it must be "vertical" or
// "horizontal" as publish_destinations spells them.
Json proposal(const char* formato, const char* nombre, const char* resolucion, double salida,
              const std::string& lento, std::vector<std::string> avisos, const Json& texts) {
  Json out = Json::object();
  out["formato"] = formato;
  out["nombre"] = nombre;
  out["resolucion"] = resolucion;
  // Rounded for display only; the plan carries the same output length without this rounding.
  out["duracion"] = json_seconds(round1(salida));
  out["lento"] = lento;
  out["avisos"] = std::move(avisos);
  Json platforms = Json::array();
  for (Json& item : destinations_json(formato, texts)) platforms.push_back(std::move(item));
  out["plataformas"] = std::move(platforms);
  return out;
}

}  // namespace

// The flash detection comes first and its result is dropped: a success leaves the flashes in the
// cache. Its cancel function is empty, so a call for a clip without a valid cache waits until the
// ffmpeg decode ends.
Json clip_detail_json(const ClipRecord& clip, double duration, const SlowMotionSettings& settings) {
  (void)kill_flashes_detect(clip, {});
  const edit::EffectiveEdit cut = edit::clip_effective_edit(clip, duration, settings);
  Json view = edit::edit_view(clip, duration, settings, cut.edit);
  // The summary works out its own cut from clip_list_duration, while the plan and proposals use
  // `duration`; the caller has to pass the same length for the two to agree.
  Json out = clip_summary_json(clip, settings);
  out["duracion"] = json_seconds(duration);
  out["plan"] = plan_json(cut.timeline);

  const double salida = cut.timeline.salida;
  std::vector<std::string> vertical;
  // Both limits are exclusive: exactly 6 or 180 seconds gives no notice, 5.9 gives the first and
  // 180.1 the second. They are measured on the output length after the edit, not on the clip's,
  // and concern only the vertical proposal.
  if (salida < 6.0) vertical.push_back("Muy corto: junta varias bajas en un montaje");
  if (salida > 180.0) vertical.push_back("Pasa de 3 min: YouTube no lo toma como Short");
  std::vector<std::string> horizontal = {"Twitch solo deja subir videos a Afiliados y Partners"};
  // A damaged edit is told where the clip is exported: the proposal is
  // rendered instead.
  if (auto damage = edit::edit_damage(clip.id)) {
    vertical.push_back(*damage);
    horizontal.push_back(*damage);
  }
  for (const std::string& notice : music_notices(clip.id)) {
    vertical.push_back(notice);
    horizontal.push_back(notice);
  }
  // Built once for both proposals; each then picks the networks of its own orientation from it.
  const Json texts = clip_network_texts(clip);
  const std::size_t slow = cut.timeline.lentos.size();
  // No slow spans give "sin cámara lenta", one gives "cámara lenta en 1 momento" and three give
  // "cámara lenta en 3 momentos".
  const std::string lento =
      slow == 0 ? "sin cámara lenta"
                : "cámara lenta en " + std::to_string(slow) + " momento" + (slow == 1 ? "" : "s");
  // The notice lists are moved away here, so every notice has to be added before this point.
  out["propuestas"] =
      Json::array({proposal("vertical", "Vertical 9:16 · TikTok y YouTube Shorts",
                            "1080×1920 · 60 fps", salida, lento, std::move(vertical), texts),
                   proposal("horizontal", "Horizontal 16:9 · Twitch, Kick y YouTube",
                            "1920×1080 · 60 fps", salida, lento, std::move(horizontal), texts)});
  out["ia_datos"] = clip.ia ? *clip.ia : Json();
  // Points into the clip's own analysis, so it is copied into the answer below; a clip without an
  // analysis, or one without this member, gives null.
  const Json* resumen = clip.analisis ? json_member(*clip.analisis, "resumen") : nullptr;
  out["mrv_resumen"] = resumen != nullptr ? *resumen : Json();
  out["edicion"] = std::move(view);
  return out;
}

}  // namespace tlv::catalog
