// The events of a clip's time line: AI impacts, kills, downs of enemies, the
// player's own down and death killcam.
#include <algorithm>

#include "clips/clips.h"

namespace tlv::clips {

// Gathers the clip's events source by source, then sorts them by time. The order of the blocks
// matters: the AI impacts settle ai_flag, which the kills and downs read afterwards to decide
// whether they are important. Kills and down events share one merged list from clip_down_events,
// so a kill's title agrees with the downs shown beside it. event_window gives the span around an
// event from its type and time.
std::vector<ClipEvent> clip_events(const ClipRecord& clip) {
  std::vector<ClipEvent> events;
  // With recorder evidence no AI impact is marked important, so ai_flag stays false and the
  // recorder's own events keep their importance.
  bool recorder_evidence =
      !clip.downs.empty() || std::any_of(clip.kills.begin(), clip.kills.end(),
                                         [](const KillRecord& k) { return k.fuente == "mrv"; });
  bool ai_flag = false;

  if (clip.ia) {
    const Json* impacts = json_member(*clip.ia, "impactos");
    if (impacts != nullptr && impacts->is_array()) {
      for (const Json& impact : *impacts) {
        auto t = json_number(json_member(impact, "segundo"));
        if (!t) continue;
        const std::string* tipo = json_text(json_member(impact, "tipo"));
        std::string kind = tipo ? *tipo : "impacto";
        std::string base = kind == "derribo" ? "Impacto que derriba"
                           : kind == "baja"  ? "Impacto que elimina"
                                             : "Impacto";
        bool important = false;
        if (!recorder_evidence) {
          auto weight = json_int(json_member(impact, "importancia"));
          important =
              kind == "derribo" || kind == "final" || kind == "baja" || (weight && *weight >= 4);
        }
        // One important impact is enough to take the importance from all kills and downs below.
        ai_flag = ai_flag || important;
        const std::string* motivo = json_text(json_member(impact, "motivo"));
        std::string texto =
            (motivo && !motivo->empty()) ? base + " (IA): " + *motivo : base + " (IA)";
        events.push_back(ClipEvent{"impacto", std::move(texto), *t, important});
      }
    }
  }

  std::vector<DownEvent> downs = clip_down_events(clip);
  for (const KillRecord& kill : clip.kills) {
    std::string title = "Baja";
    if (auto down = kill_down_event_in(downs, kill)) {
      // An unconfirmed down 2 s before the kill makes it a finisher, one 1 s before does not; a
      // confirmed down does so at any gap.
      if (down->confirmed || kill.segundo - down->segundo > 1.5) title = "Baja (remate)";
    }
    std::vector<std::string> labels;
    for (const std::string& label : kill_labels(kill)) {
      if (label == "Baja") continue;
      // The plain label skipped above does not count towards the two shown.
      if (labels.size() == 2) break;
      labels.push_back(label);
    }
    std::string name = kill.enemigo.value_or("enemigo");
    std::string texto = title + ": " + name;
    if (!labels.empty()) {
      texto += " · ";
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) texto += ", ";
        texto += labels[i];
      }
    }
    // A finisher is not important, since its down is listed as an event of its own.
    events.push_back(
        ClipEvent{"baja", std::move(texto), kill.segundo, title == "Baja" && !ai_flag});
  }

  for (const DownEvent& down : downs) {
    std::string texto = down.enemigo ? "Derribaste a " + *down.enemigo : "Derribaste a un enemigo";
    events.push_back(ClipEvent{down.confirmed ? "derribaste" : "derribaste_mrv", std::move(texto),
                               down.segundo, !ai_flag});
  }

  std::string killer = clip.asesino.value_or("enemigo");
  if (clip.derribo)
    events.push_back(ClipEvent{"derribo", "Te derribó " + killer, *clip.derribo, false});
  if (clip.killcam) {
    events.push_back(ClipEvent{"muerte", "Muerte · killcam de " + killer, *clip.killcam, false});
  }
  if (clip.fin_killcam) {
    events.push_back(ClipEvent{"fin_killcam", "Termina la killcam", *clip.fin_killcam, false});
  }
  // Events at the same time keep the order they were added in: impacts, kills, downs, then the
  // player's own.
  std::stable_sort(events.begin(), events.end(),
                   [](const ClipEvent& a, const ClipEvent& b) { return a.t < b.t; });
  return events;
}

std::pair<double, double> event_window(std::string_view tipo, double t) {
  if (tipo == "baja") return {t - 1.0, t + 0.35};
  if (tipo == "muerte" || tipo == "derribo") return {t - 1.2, t + 0.4};
  if (tipo == "impacto") return {t - 0.35, t + 0.45};
  if (tipo == "derribaste") return {t - 1.2, t + 0.35};
  // Ends just after the down, like kill_window's span for an unconfirmed down long before its
  // kill: t = 15 gives 13.4 to 15.1.
  if (tipo == "derribaste_mrv") return {t - 1.6, t + 0.1};
  // Other types, such as the killcam's end, get half a second on each side.
  return {t - 0.5, t + 0.5};
}

}  // namespace tlv::clips
