// The automatic cut of a clip: the kept span around its moments, slow-motion
// stretches with speed ramps, the segments to render and the cover second.
#include <algorithm>
#include <cmath>

#include "base/json_read.h"
#include "edit/edit.h"

namespace tlv::edit {
namespace {

using Window = std::pair<double, double>;

constexpr double kRampLength = 0.22;
constexpr double kShortPiece = 0.05;
// Slow windows no further apart than this are played as one, so the speed does not rise and drop
// again within a fraction of a second.
constexpr double kMergeGap = 0.3;
constexpr double kLayoutSlack = 0.02;
constexpr double kBeforeCut = 0.2;
constexpr double kAimedSpan = 5.0;

bool has_recorder_evidence(const ClipRecord& clip) {
  return !clip.downs.empty() ||
         std::any_of(clip.kills.begin(), clip.kills.end(),
                     [](const clips::KillRecord& k) { return k.fuente == "mrv"; });
}

// The rule that marks an AI impact decisive (its kind or its weight).
bool impact_important(const Json& impact, const std::string& kind) {
  auto weight = json_int(json_member(impact, "importancia"));
  return kind == "derribo" || kind == "final" || kind == "baja" || (weight && *weight >= 4);
}

// Segments that meet pass the same value as end and start, so rounding opens no gap between them.
void emit(std::vector<RenderSegment>& out, double a, double b, double speed) {
  out.push_back(RenderSegment{round_ms(a), round_ms(b), speed});
}

}  // namespace

std::vector<LabelledInterval> intervals_merge(const std::vector<LabelledInterval>& list) {
  std::vector<LabelledInterval> out;
  for (const LabelledInterval& item : list) {
    // Only the last interval is looked at, hence the sorted input. The negated test makes a NaN
    // start open a new interval.
    if (out.empty() || !(item.a <= out.back().b + 1e-6)) {
      out.push_back(item);
      continue;
    }
    LabelledInterval& last = out.back();
    // std::max would keep a NaN held in its first argument, so an end that is not a number gives
    // way to the other one here.
    if (std::isnan(last.b)) {
      last.b = item.b;
    } else if (!std::isnan(item.b)) {
      last.b = std::max(last.b, item.b);
    }
    if (item.label.empty() || last.label.find(item.label) != std::string::npos) continue;
    last.label = last.label.empty() ? item.label : last.label + " + " + item.label;
  }
  return out;
}

// Joins close intervals, surrounds what falls in each piece with ramps and fills the rest at speed
// 1. With speed 0.5, piece 0-10 and interval 4-5 give 0-3.78 at 1, 3.78-4 at 0.75, 4-5 at 0.5,
// 5-5.22 at 0.75 and 5.22-10 at 1.
SlowSpans slow_spans(const std::vector<Window>& pieces, const std::vector<Window>& intervals,
                     double speed, double shortest) {
  // The lower bound also keeps callers from dividing by zero when they add up the output length.
  const double slow = std::clamp(speed, 0.1, 0.9);
  const double ramp = (1.0 + slow) / 2.0;

  std::vector<Window> sorted = intervals;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Window& x, const Window& y) { return x.first < y.first; });
  std::vector<Window> merged;
  for (const Window& w : sorted) {
    if (!merged.empty() && w.first <= merged.back().second + kMergeGap) {
      merged.back().second = std::max(merged.back().second, w.second);
    } else {
      merged.push_back(w);
    }
  }

  SlowSpans out;
  for (const auto& [f, g] : pieces) {
    if (g - f < kShortPiece) continue;
    struct Part {
      double x, y, w;
    };
    std::vector<Part> parts;
    for (const Window& m : merged) {
      const double s = std::max(m.first, f);
      const double e = std::min(m.second, g);
      if (!(e - s >= shortest)) continue;
      out.lentos.emplace_back(s, e);
      const double s0 = std::max(s - kRampLength, f);
      // The piece's edge may cut a ramp short. With the piece starting at 3.96 and the slow
      // stretch at 4, the 0.04 s between them get no ramp and play at normal speed.
      if (s - s0 > kShortPiece) parts.push_back({s0, s, ramp});
      parts.push_back({s, e, slow});
      const double e1 = std::min(e + kRampLength, g);
      if (e1 - e > kShortPiece) parts.push_back({e, e1, ramp});
    }
    if (parts.empty()) {
      emit(out.tramos, f, g, 1.0);
      continue;
    }
    double p = f;
    for (const Part& part : parts) {
      // `p` is where the layout has got to. Ramps of neighbouring stretches can overlap: after
      // 4-5, a stretch from 5.35 has its ramp at 5.13, but the ramp before ends at 5.22, so this
      // one is cut to 5.22-5.35 and nothing plays twice.
      const double o = std::max(part.x, p);
      if (o + kLayoutSlack >= part.y) continue;
      if (o > p + kLayoutSlack) emit(out.tramos, p, o, 1.0);
      emit(out.tramos, o, part.y, part.w);
      p = part.y;
    }
    if (g > p + kLayoutSlack) emit(out.tramos, p, g, 1.0);
  }
  return out;
}

EditTimeline clip_auto_plan(const ClipRecord& clip, double duration,
                            const SlowMotionSettings& settings) {
  const std::vector<clips::DownEvent> downs = clips::clip_down_events(clip);
  std::vector<Window> windows;
  std::vector<Moment> moments;

  auto recorder_windows = [&] {
    for (const clips::KillRecord& kill : clip.kills) {
      windows.push_back(clips::kill_window(clip, kill));
    }
    for (const clips::DownEvent& down : downs) {
      windows.push_back(
          clips::event_window(down.confirmed ? "derribaste" : "derribaste_mrv", down.segundo));
    }
  };

  if (has_recorder_evidence(clip)) {
    recorder_windows();
  } else {
    const Json* impacts = clip.ia ? json_member(*clip.ia, "impactos") : nullptr;
    if (impacts != nullptr && impacts->is_array()) {
      for (const Json& impact : *impacts) {
        auto t = json_number(json_member(impact, "segundo"));
        if (!t) continue;
        const std::string* tipo = json_text(json_member(impact, "tipo"));
        const std::string kind = tipo ? *tipo : "impacto";
        if (!impact_important(impact, kind)) continue;
        windows.emplace_back(*t - 0.35, *t + 0.45);
        const std::string* motivo = json_text(json_member(impact, "motivo"));
        moments.push_back(Moment{*t, motivo ? *motivo : kind});
      }
    }
    // With no important impact to go by, kills and downs give the windows even without recorder
    // evidence.
    if (windows.empty()) recorder_windows();
  }
  for (const clips::KillRecord& kill : clip.kills) {
    moments.push_back(Moment{kill.segundo, "Baja: " + kill.enemigo.value_or("enemigo")});
  }
  for (const clips::DownEvent& down : downs) {
    moments.push_back(Moment{
        down.segundo, down.enemigo ? "Derribaste a " + *down.enemigo : "Derribaste a un enemigo"});
  }
  std::stable_sort(windows.begin(), windows.end(),
                   [](const Window& x, const Window& y) { return x.first < y.first; });
  // The first and last moments set the kept span below, so this order matters.
  std::stable_sort(moments.begin(), moments.end(),
                   [](const Moment& x, const Moment& y) { return x.segundo < y.segundo; });

  EditTimeline plan;
  std::optional<double> cut;
  if (moments.empty()) {
    plan.inicio = 0;
    plan.fin = duration;
  } else {
    const double m0 = moments.front().segundo;
    const double m1 = moments.back().segundo;
    plan.inicio = std::max(m0 - settings.segundos_antes, 0.0);
    plan.fin = std::min(m1 + settings.segundos_despues, duration);
    for (const std::optional<double>& own : {clip.killcam, clip.derribo}) {
      // The earlier marker after the last moment wins: with that moment at 20, killcam 24 and
      // derribo 22, the cut is 22 and the span ends by 21.8.
      if (own && *own > m1 && (!cut || *own < *cut)) cut = *own;
    }
    if (cut) plan.fin = std::min(plan.fin, *cut - kBeforeCut);
  }
  // A short span first grows backwards, then forwards if it met the clip's start: 30-33 becomes
  // 28-33, while 1-3 becomes 0-5.
  if (plan.fin - plan.inicio < kAimedSpan) {
    plan.inicio = std::max(plan.fin - kAimedSpan, 0.0);
    plan.fin = std::max(plan.fin, std::min(plan.inicio + kAimedSpan, duration));
    // Growing forwards may have passed the cut again, so the limit is applied once more, but at
    // least 1 s is kept after the start.
    if (cut) plan.fin = std::max(std::min(plan.fin, *cut - kBeforeCut), plan.inicio + 1.0);
  }

  SlowSpans spans = slow_spans({{plan.inicio, plan.fin}}, windows, settings.velocidad_lenta);
  plan.tramos = std::move(spans.tramos);
  plan.lentos = std::move(spans.lentos);
  for (const RenderSegment& s : plan.tramos) plan.salida += (s.b - s.a) / s.velocidad;
  plan.momentos = std::move(moments);

  std::optional<double> cover;
  int best_weight = 0;
  for (const clips::KillRecord& kill : clip.kills) {
    int weight = 0;
    for (const std::string& medal : kill.medallas) weight += clips::medal_weight(medal);
    // On equal weight the later kill in the list gives the cover.
    if (!cover || weight >= best_weight) {
      cover = kill.segundo;
      best_weight = weight;
    }
  }
  if (clip.ia) {
    if (auto ai = json_number(json_member(*clip.ia, "portada"))) cover = *ai;
  }
  const double second = cover.value_or((plan.inicio + plan.fin) / 2.0);
  plan.portada = std::max(plan.inicio, std::min(second, plan.fin));
  return plan;
}

EditRecord auto_slow_windows(const ClipRecord& clip, double duration,
                             const SlowMotionSettings& settings) {
  const EditTimeline plan = clip_auto_plan(clip, duration, settings);
  EditRecord out;
  if (plan.inicio > kShortPiece) out.piezas.push_back(EditPiece{0, plan.inicio, false});
  out.piezas.push_back(EditPiece{plan.inicio, plan.fin, true});
  if (duration - plan.fin > kShortPiece) out.piezas.push_back(EditPiece{plan.fin, duration, false});

  std::vector<LabelledInterval> kept;
  // These slow parts are limited to the clip, not to the kept span, so some may lie in a piece
  // that is off; slow_spans leaves those out of the render.
  for (const clips::ClipEvent& event : clips::clip_events(clip)) {
    if (!event.importante) continue;
    const auto [w0, w1] = clips::event_window(event.tipo, event.t);
    const double a = std::max(w0, 0.0);
    const double b = std::min(w1, duration);
    if (b - a >= kMinSlowPart) kept.push_back(LabelledInterval{event.texto, a, b});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const LabelledInterval& x, const LabelledInterval& y) { return x.a < y.a; });
  // Joins just overlapping or touching windows, which needs the sort above. The label becomes
  // `evento`, by which clip_effective_edit recognises slow parts that follow the proposal when the
  // flag is absent.
  for (LabelledInterval& merged : intervals_merge(kept)) {
    out.lentos.push_back(EditSlowPart{std::move(merged.label), merged.a, merged.b});
  }
  return out;
}

}  // namespace tlv::edit
