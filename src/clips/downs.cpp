// Downs of enemies confirmed and timed by flashes, the down that belongs to a
// kill, and the span of the clip that shows a kill.
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "clips/clips.h"
#include "clips/unicode.h"

namespace tlv::clips {
namespace {

// Merges the recorder's downs with the picture's flashes into one timed list, then picks from it
// the down that fits a kill and derives the clip span to show. clip_down_events feeds the clip's
// cached flashes into the merge, kill_down_event_in searches the result, and kill_window turns the
// match into a start and an end. A confirmed event carries the flash's time, not the recorder's.
constexpr double kBeforeFlash = 0.3;  // the recorder may note a down this early
constexpr double kAfterFlash = 2.5;   // ... or this late
constexpr double kKillLookBack = 30.0;
constexpr double kKillLookAhead = 0.3;

bool near_flash(double t, double h) { return h - kBeforeFlash <= t && t <= h + kAfterFlash; }

}  // namespace

// Each flash takes the nearest free down in its range, so no down is used twice; a flash without
// one becomes a nameless confirmed event. Without flashes the downs come back unchanged.
std::vector<DownEvent> down_events_with_flashes(const std::vector<DownEvent>& downs,
                                                const std::optional<std::vector<double>>& flashes) {
  if (!flashes || flashes->empty()) return downs;
  std::vector<bool> taken(downs.size(), false);
  std::vector<DownEvent> out;
  for (double h : *flashes) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < downs.size(); ++i) {
      if (taken[i] || !near_flash(downs[i].segundo, h)) continue;
      if (!best || std::fabs(downs[i].segundo - h) < std::fabs(downs[*best].segundo - h)) {
        best = i;
      }
    }
    if (best) {
      taken[*best] = true;
      out.push_back(DownEvent{downs[*best].enemigo, h, true});
    } else {
      out.push_back(DownEvent{std::nullopt, h, true});
    }
  }
  for (std::size_t i = 0; i < downs.size(); ++i) {
    if (taken[i]) continue;
    // A down left over but in range of a flash is dropped, as that flash already stands for it.
    bool covered = std::any_of(flashes->begin(), flashes->end(),
                               [&](double h) { return near_flash(downs[i].segundo, h); });
    if (!covered) out.push_back(downs[i]);
  }
  std::stable_sort(out.begin(), out.end(), [](const DownEvent& a, const DownEvent& b) {
    return std::strong_order(a.segundo, b.segundo) < 0;
  });
  return out;
}

std::vector<DownEvent> clip_down_events(const ClipRecord& clip) {
  return down_events_with_flashes(clip.downs, kill_flashes_cached(clip));
}

bool kill_event_names_match(const KillRecord& kill, const DownEvent& event) {
  if (kill.enemigo && event.enemigo) {
    std::string a = alnum_lower(*event.enemigo);
    std::string b = alnum_lower(*kill.enemigo);
    if (!a.empty() && !b.empty()) {
      if (b.find(a) != std::string::npos || a.find(b) != std::string::npos) return true;
      std::size_t n = std::min({std::size_t{5}, utf8_length(a), utf8_length(b)});
      if (first_chars(a, n) == first_chars(b, n)) return true;
    }
  }
  // Reached also when both names are known but differ: a confirmed down under 3 s before the kill
  // is accepted on time alone.
  return event.confirmed && kill.segundo - event.segundo < 3.0;
}

std::optional<DownEvent> kill_down_event_in(const std::vector<DownEvent>& events,
                                            const KillRecord& kill) {
  double k = kill.segundo;
  const DownEvent* best = nullptr;
  for (const DownEvent& event : events) {
    if (!(k - kKillLookBack < event.segundo && event.segundo <= k + kKillLookAhead)) continue;
    if (!kill_event_names_match(kill, event)) continue;
    // The latest match wins; on equal times, the one later in the list.
    if (best == nullptr || event.segundo >= best->segundo) best = &event;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<DownEvent> kill_down_event(const ClipRecord& clip, const KillRecord& kill) {
  return kill_down_event_in(clip_down_events(clip), kill);
}

std::pair<double, double> kill_window(const ClipRecord& clip, const KillRecord& kill) {
  double k = kill.segundo;
  auto down = kill_down_event(clip, kill);
  if (!down) return {k - 1.0, k + 0.35};
  double e = down->segundo;
  if (down->confirmed) return {e - 1.2, e + 0.35};
  // One span covers both moments: down 19 and kill 20 give 17.4 to 20.35. With a longer gap only
  // the down is shown.
  if (k - e <= 1.5) return {std::min(e - 1.6, k - 1.0), std::max(e + 0.1, k + 0.35)};
  return {e - 1.6, e + 0.1};
}

}  // namespace tlv::clips
