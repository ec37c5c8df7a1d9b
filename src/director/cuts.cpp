// Grouping the chosen kills into cuts and timing each cut on its clip.
#include <algorithm>

#include "director/internal.h"

namespace tlv::director {

std::vector<std::pair<std::size_t, std::size_t>> kill_groups(std::span<const PlanKill> chosen) {
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  std::size_t i = 0;
  while (i < chosen.size()) {
    std::size_t j = i + 1;
    while (j < chosen.size() && chosen[j].clip == chosen[i].clip &&
           chosen[j].disparo - chosen[j - 1].disparo < kCutJoinGap) {
      ++j;
    }
    groups.emplace_back(i, j);
    i = j;
  }
  return groups;
}

CutBounds cut_bounds(const clips::ClipRecord& clip, double duration, double first_disparo,
                     double first_window_start, double last_second) {
  CutBounds cut;
  cut.start = std::max(std::min(first_disparo, first_window_start + 1.0) - 2.6, 0.0);
  const double t = last_second;
  cut.end = std::min(t + 1.8, duration);
  // A later killcam or downing ends the cut just before it, but never less
  // than half a second after the last kill.
  for (const std::optional<double>& later : {clip.killcam, clip.derribo}) {
    if (later && *later > t && *later - 0.3 < cut.end) {
      cut.end = std::min(std::max(*later - 0.3, t + 0.5), duration);
    }
  }
  return cut;
}

std::vector<edit::LabelledInterval> cut_slow_parts(
    std::span<const PlanKill> group, std::span<const std::pair<double, double>> windows,
    CutBounds bounds) {
  std::vector<edit::LabelledInterval> parts;
  for (std::size_t k = 0; k < group.size(); ++k) {
    const PlanKill& kill = group[k];
    std::pair<double, double> window = kill.impacto
        ? std::pair{kill.disparo - 0.35, kill.disparo + 0.45}
        : (k < windows.size() ? windows[k] : std::pair{kill.disparo, kill.disparo});
    const double a = std::max(window.first, bounds.start);
    const double b = std::min(window.second, bounds.end);
    if (b - a >= 0.15) parts.push_back({"", a, b});
  }
  return edit::intervals_merge(parts);
}

}  // namespace tlv::director
