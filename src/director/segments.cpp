// The cuts of the montage with their render timelines.
#include <algorithm>

#include "director/internal.h"
#include "director/text_format.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"

namespace tlv::director {
namespace {

// A kill's record and window; a kill index that points nowhere is timed by
// its shot alone.
const clips::KillRecord* kill_record(const clips::ClipRecord& clip, const PlanKill& kill) {
  // The pointer goes into clip.kills, so it holds only while the clip lives and its kill list
  // stays unchanged.
  return kill.kill < clip.kills.size() ? &clip.kills[kill.kill] : nullptr;
}

// Both seconds are on the clip's own clock. Without a record the window has zero length: a shot at
// 12.4 gives {12.4, 12.4}.
std::pair<double, double> window_of(const clips::ClipRecord& clip, const PlanKill& kill) {
  const clips::KillRecord* record = kill_record(clip, kill);
  return record ? clips::kill_window(clip, *record) : std::pair{kill.disparo, kill.disparo};
}

// The recorded length wins, so ffprobe runs only for a clip without one. A failed probe is not
// reported: the clip then counts as 20 seconds long.
double cut_clip_length(const clips::ClipRecord& clip) {
  if (clip.duracion) return *clip.duracion;
  Result<ffmpeg::ProbeInfo> probe = ffmpeg::media_probe(clip.path, ffmpeg::kProbeLimit, {});
  return probe ? probe->duration : 20.0;
}

// The kill's recorded second; a kill index that points nowhere has its shot.
double kill_second(const clips::ClipRecord& clip, const PlanKill& kill) {
  const clips::KillRecord* record = kill_record(clip, kill);
  return record ? record->segundo : kill.disparo;
}

}  // namespace

// The result runs parallel to clips, and -1 marks a clip that no chosen kill uses. The same mark
// keeps a second kill of a clip from measuring it again: kills in clips 2, 2 and 0 of three give
// {length, -1, length} after two measurements.
std::vector<double> plan_clip_lengths(std::span<const PlanKill> chosen,
                                      std::span<const clips::ClipRecord> clips) {
  std::vector<double> lengths(clips.size(), -1.0);
  for (const PlanKill& kill : chosen) {
    if (kill.clip < clips.size() && lengths[kill.clip] < 0) {
      lengths[kill.clip] = cut_clip_length(clips[kill.clip]);
    }
  }
  return lengths;
}

// Erases from chosen in place and keeps the order of the rest, with one notice for each kill
// dropped. The lengths must already cover the clips of the chosen kills, as plan_clip_lengths
// fills them: a clip left at -1 would lose its kills here.
std::vector<std::string> plan_kills_past_end_drop(std::vector<PlanKill>& chosen,
                                                  std::span<const clips::ClipRecord> clips,
                                                  std::span<const double> lengths) {
  std::vector<std::string> notices;
  std::erase_if(chosen, [&](const PlanKill& kill) {
    // A kill that cannot be checked stays in the list; plan_segments later skips a clip index that
    // is out of range and measures a length that is not there.
    if (kill.clip >= clips.size() || kill.clip >= lengths.size()) return false;
    const clips::ClipRecord& clip = clips[kill.clip];
    const double second = kill_second(clip, kill);
    // A kill at or after the clip's end has nothing to show: its cut would
    // hold no picture and fail the montage.
    if (second < lengths[kill.clip]) return false;
    notices.push_back(format_text("Dejé fuera la baja del segundo {} de {}: el clip dura {} s.",
                                  {fixed_text(second, 1), clip.id,
                                   fixed_text(std::max(lengths[kill.clip], 0.0), 1)}));
    return true;
  });
  return notices;
}

// The group must hold kills of this one clip in time order, because its front and back set the
// ends of the cut. An empty group gives a segment with only its clip index set.
PlanSegment plan_segment_build(const clips::ClipRecord& clip, std::size_t clip_index,
                               double duration, std::vector<PlanKill> group, bool slow,
                               const clips::SlowMotionSettings& settings) {
  PlanSegment segment;
  segment.clip = clip_index;
  if (group.empty()) return segment;
  const PlanKill& first = group.front();
  const PlanKill& last = group.back();
  const clips::KillRecord* last_record = kill_record(clip, last);
  const CutBounds bounds =
      cut_bounds(clip, duration, first.disparo, window_of(clip, first).first,
                 last_record ? last_record->segundo : last.disparo);

  edit::EditRecord cut;
  cut.piezas.push_back({bounds.start, bounds.end, true});
  if (slow) {
    // windows[i] belongs to group[i]; cut_slow_parts gets both lists, so they must keep the same
    // length and order.
    std::vector<std::pair<double, double>> windows;
    for (const PlanKill& kill : group) windows.push_back(window_of(clip, kill));
    for (const edit::LabelledInterval& part : cut_slow_parts(group, windows, bounds)) {
      cut.lentos.push_back({part.label, part.a, part.b});
    }
  }
  segment.timeline = edit::edit_timeline(clip, duration, settings, cut);
  // The move comes last because first, last and the slow parts above all read from group.
  segment.kills = std::move(group);
  return segment;
}

// Segments come out in the order of kill_groups, which is also the order in which director_create
// renders and joins them. The clip of a group's first kill is used for the whole group.
std::vector<PlanSegment> plan_segments(const std::vector<PlanKill>& chosen,
                                       std::span<const clips::ClipRecord> clips,
                                       std::span<const double> lengths, bool slow,
                                       const clips::SlowMotionSettings& settings,
                                       const std::function<bool()>& cancel) {
  std::vector<PlanSegment> segments;
  for (auto [begin, end] : kill_groups(chosen)) {
    const std::size_t index = chosen[begin].clip;
    if (index >= clips.size()) continue;
    // A length of 0 counts as measured; only a negative or absent entry is measured here.
    const double length =
        index < lengths.size() && lengths[index] >= 0 ? lengths[index] : cut_clip_length(clips[index]);
    const clips::ClipRecord& clip = clips[index];
    // Only to have the flash cache in place before the windows are read.
    (void)clips::kill_flashes_detect(clip, cancel);
    // The range is half open: begin 2 and end 4 copy kills 2 and 3. It is a copy, so chosen stays
    // whole for the groups that follow.
    std::vector<PlanKill> group(chosen.begin() + static_cast<std::ptrdiff_t>(begin),
                                chosen.begin() + static_cast<std::ptrdiff_t>(end));
    segments.push_back(
        plan_segment_build(clip, index, length, std::move(group), slow, settings));
  }
  return segments;
}

}  // namespace tlv::director
