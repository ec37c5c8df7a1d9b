// The kills a plan may choose: filters, tags, the shot moment and the score.
#include <algorithm>
#include <cmath>

#include "base/json_read.h"
#include "base/text.h"
#include "base/unicode.h"
#include "common/ascii.h"
#include "director/internal.h"
#include "director/text_format.h"

namespace tlv::director {
namespace {

bool has_medal(const clips::KillRecord& kill, std::string_view code) {
  return std::ranges::any_of(kill.medallas,
                             [&](const std::string& m) { return ascii_iequals(m, code); });
}

// Either source is enough: the medal, or a recorded motive containing "cabeza" in any letter case.
bool is_headshot(const clips::KillRecord& kill) {
  if (has_medal(kill, "headshot")) return true;
  return kill.motivo && unicode::to_lower(*kill.motivo).find("cabeza") != std::string::npos;
}

bool is_long_shot(const clips::KillRecord& kill) {
  return has_medal(kill, "LONGSHOT") || kill.distancia == "larga";
}

// Every requirement named must hold, so an empty list lets all kills through. A name other than
// these three is ignored rather than failing the kill.
bool meets(const std::vector<std::string>& requiere, bool headshot, bool larga, bool multi) {
  for (const std::string& need : requiere) {
    if (need == "larga_distancia" && !larga) return false;
    if (need == "multibaja" && !multi) return false;
    if (need == "headshot" && !headshot) return false;
  }
  return true;
}

// An AI impact that can stand for a kill at `t`: a down or kill, or one of
// importance 5 or more, from 2.2 s before to 0.4 s after.
std::optional<double> impact_second(const Json& impact, double t) {
  const std::string* tipo = json_text(json_member(impact, "tipo"));
  const std::optional<std::int64_t> weight = json_int(json_member(impact, "importancia"));
  if (!(tipo && (*tipo == "derribo" || *tipo == "baja")) && !(weight && *weight >= 5)) {
    return std::nullopt;
  }
  const std::optional<double> second = json_number(json_member(impact, "segundo"));
  // For a kill at 10.0 s this accepts impacts from 7.8 to 10.4 s. The window reaches further back
  // than forward.
  if (!second || *second < t - 2.2 || *second > t + 0.4) return std::nullopt;
  return second;
}

// The nearest matching impact; the earlier one on equal distance.
std::optional<double> kill_impact_time(const clips::ClipRecord& clip, double t) {
  if (!clip.ia) return std::nullopt;
  const Json* impacts = json_member(*clip.ia, "impactos");
  if (impacts == nullptr || !impacts->is_array()) return std::nullopt;
  std::optional<double> best;
  for (const Json& impact : *impacts) {
    const std::optional<double> second = impact_second(impact, t);
    if (second && (!best || std::fabs(*second - t) < std::fabs(*best - t))) best = second;
  }
  return best;
}

// A missing analysis or score counts as 50, which adds 10 points to the total in
// plan_kill_candidates.
double ai_score(const clips::ClipRecord& clip) {
  if (!clip.ia) return 50;
  return json_number(json_member(*clip.ia, "puntuacion")).value_or(50);
}

}  // namespace

namespace {

// "{clip id}#{second with one decimal}".
std::string plan_kill_key(std::string_view clip_id, double second) {
  // filter.excluir is compared with this exact text, so a change of format or rounding would stop
  // earlier exclusions from matching.
  return std::string(clip_id) + "#" + fixed_text(second, 1);
}

}  // namespace

// Sets disparo and impacto in place, and a kill whose indexes are out of range is left untouched.
// One down event or one recorder-marked kill makes the whole clip recorder-timed, and then AI
// impacts are not consulted, even for a kill that finds no matching down.
void plan_kills_time(std::vector<PlanKill>& kills, std::span<const clips::ClipRecord> clips) {
  // The downs of one clip (its flash cache read once) while its kills follow
  // one another.
  std::size_t downs_of = clips.size();
  std::vector<clips::DownEvent> downs;
  for (PlanKill& plan : kills) {
    if (plan.clip >= clips.size() || plan.kill >= clips[plan.clip].kills.size()) continue;
    const clips::ClipRecord& clip = clips[plan.clip];
    const clips::KillRecord& kill = clip.kills[plan.kill];
    const double t = kill.segundo;
    // The default when nothing better is found: 0.15 s before the recorded second, never below the
    // clip's start.
    plan.disparo = std::max(t - 0.15, 0.0);
    plan.impacto = false;
    const bool recorder_timed =
        !clip.downs.empty() ||
        std::ranges::any_of(clip.kills, [](const clips::KillRecord& k) { return k.fuente == "mrv"; });
    if (recorder_timed) {
      // downs_of starts at clips.size(), which no valid index equals, so the first recorder-timed
      // kill always loads its events. Kills of one clip should be adjacent, or the events are
      // loaded again at each change of clip.
      if (downs_of != plan.clip) {
        downs = clips::clip_down_events(clip);
        downs_of = plan.clip;
      }
      if (auto down = clips::kill_down_event_in(downs, kill)) {
        const double s = down->segundo;
        // A confirmed down places the shot 0.2 s before it. An unconfirmed one counts only when it
        // lies more than 1.5 s before the recorded second: with t = 12, a down at 10 gives 9.5,
        // while one at 11 leaves the default 11.85.
        if (down->confirmed) {
          plan.disparo = std::max(s - 0.2, 0.0);
        } else if (t - s > 1.5) {
          plan.disparo = std::max(s - 0.5, 0.0);
        }
      }
    } else if (auto impact = kill_impact_time(clip, t)) {
      plan.disparo = *impact;
      // Tells cut_slow_parts to build the slow window around disparo itself instead of using the
      // window it is given.
      plan.impacto = true;
    }
  }
}

std::vector<PlanKill> plan_kill_candidates(std::span<const clips::ClipRecord> clips,
                                           const CandidateFilter& filter,
                                           std::vector<PendingClip>& pending) {
  std::vector<PlanKill> out;
  for (std::size_t c = 0; c < clips.size(); ++c) {
    const clips::ClipRecord& clip = clips[c];
    if (clip.kills.empty()) continue;
    const double p = ai_score(clip);
    const bool unjudged = std::ranges::any_of(
        clip.kills, [](const clips::KillRecord& k) { return !k.categoria_arma; });
    // Without an analysis, one kill lacking a category sends the whole clip to pending, including
    // its kills that do have one. Analysed clips go on, and their uncategorised kills fail the
    // weapon test below.
    if (filter.arma && !clip.ia && unjudged) {
      pending.push_back({clip.fecha + " " + clip.hora, clip.id});
      continue;
    }
    // Counts every kill of the clip before filtering, so a lone surviving kill still has the tag
    // and its points.
    const bool multi = clip.kills.size() > 1;
    for (std::size_t k = 0; k < clip.kills.size(); ++k) {
      const clips::KillRecord& kill = clip.kills[k];
      const bool headshot = is_headshot(kill);
      const bool larga = is_long_shot(kill);
      if (!meets(filter.requiere, headshot, larga, multi)) continue;
      if (filter.arma && kill.categoria_arma != filter.arma) continue;
      std::string key = plan_kill_key(clip.id, kill.segundo);
      if (std::ranges::find(filter.excluir, key) != filter.excluir.end()) continue;

      PlanKill plan;
      const double t = kill.segundo;
      plan.key = std::move(key);
      plan.fecha_hora = clip.fecha + " " + clip.hora + " " + padded_second(t);
      plan.clip = c;
      plan.kill = k;
      plan.headshot = headshot;
      plan.larga = larga;
      // A headshot in a clip of two kills, not long range, with one medal and an AI score of 80
      // gets 30 + 15 + 4 + 16 = 65.
      plan.puntuacion = (headshot ? 30.0 : 0.0) + (larga ? 20.0 : 0.0) + (multi ? 15.0 : 0.0) +
                        4.0 * static_cast<double>(kill.medallas.size()) + p / 5;
      out.push_back(std::move(plan));
    }
  }
  return out;
}

}  // namespace tlv::director
