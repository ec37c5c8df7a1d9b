// Several clips rendered one by one into parts and joined without encoding
// them again; the montage gets its own cover, texts and record.
#include <algorithm>

#include "base/files.h"
#include "base/folders.h"
#include "base/json_read.h"
#include "base/log.h"
#include "exporting/exporting.h"
#include "exporting/frame.h"
#include "exporting/jobs.h"
#include "exporting/outputs.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/join.h"
#include "ffmpeg/run.h"

namespace tlv::exporting {
namespace fs = std::filesystem;

// The date comes from the caller and only the clock part from `local_time`, so the two can belong
// to different days: "2025-03-01" with "2025-03-04 21:07:30" and format "f" gives
// "TLV_2025-03-01_montaje_21-07-30_f.mp4".
std::string montage_file_name(std::string_view date, std::string_view local_time,
                              std::string_view format) {
  return "TLV_" + std::string(date) + "_montaje_" + clock_file_text(local_time) + "_" +
         std::string(format) + ".mp4";
}

// Each line is compared only with the last one kept, across clip borders too: {A, B}, {B, A} gives
// A, B, A. A song that returns later is credited again.
std::vector<std::string> montage_credits(const std::vector<std::vector<std::string>>& per_clip) {
  std::vector<std::string> out;
  for (const auto& lines : per_clip) {
    for (const std::string& line : lines) {
      if (out.empty() || out.back() != line) out.push_back(line);
    }
  }
  return out;
}

// Works on a copy of the first clip's texts and rewrites title and description only for networks
// that already have an object there; their other members stay as they were.
Json montage_texts(const Json& first_texts, std::size_t clip_count, std::size_t kills,
                   const std::vector<std::string>& credits) {
  std::string songs;
  for (const std::string& line : credits) songs += "\n🎵 " + line;
  // Anything but an object becomes an empty one, so the loop finds no network and the result is
  // {}.
  Json texts = first_texts.is_object() ? first_texts : Json::object();
  for (const clips::PublishDestination& row : clips::publish_destinations()) {
    auto entry = texts.find(std::string(row.clave));
    // Skipped rather than created.
    if (entry == texts.end() || !entry->is_object()) continue;
    const Json* tags = json_member(*entry, "hashtags");
    const std::string hashtags =
        tags != nullptr && tags->is_string() ? tags->get<std::string>() : "";
    (*entry)["titulo"] = "Lo mejor de mi día en Warzone: " + std::to_string(kills) + " bajas 🔥";
    (*entry)["descripcion"] = std::to_string(clip_count) +
                              " jugadas seguidas, con cámara lenta en cada baja." + songs + "\n\n" +
                              hashtags;
  }
  return texts;
}

jobs::JobOutcome montage_job(const std::string& key, const std::vector<ClipToRender>& clips,
                             const std::string& format) {
  using jobs::JobOutcome;
  // Declared before all else because every early return below relies on its destructor to clean up
  // and give the slot back.
  JobFrame frame{key};
  if (Status slot = frame_slot_take(frame); !slot) return JobOutcome::failure(slot.error());

  ExportOptions base = export_options_load(format);
  // Every part carries a sound track, so the stream-copy join never meets
  // parts with and without sound.
  base.silent_track = true;
  // The join encodes the montage's sound, each part's cut to its picture:
  // the parts keep theirs uncompressed, so it is encoded once.
  base.sound_pcm = true;
  if (Status work = frame_work_prepare(frame, base); !work) {
    return JobOutcome::failure(work.error());
  }
  const std::size_t n = clips.size();
  // The montage's name is checked and held before any part is rendered, as
  // for a single export: a folder that cannot take it (read-only, full) is
  // said at once, not after every part was made.
  const std::string date = n > 0 ? clips.front().clip.fecha : local_time_text().substr(0, 10);
  const fs::path folder = output_folder() / path_from_utf8(date);
  if (Status made = frame_folder_make(frame, folder); !made) {
    return JobOutcome::failure(made.error());
  }
  const fs::path wanted = folder / path_from_utf8(montage_file_name(date, local_time_text(), format));
  if (Status claimed = frame_video_claim(frame, wanted); !claimed) {
    return JobOutcome::failure(claimed.error());
  }
  // At least 1, so that an empty list does not divide by zero.
  const double d = static_cast<double>(std::max<std::size_t>(n, 1));
  std::vector<fs::path> parts;
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const clips::ClipRecord& clip = clips[i].clip;
    // Parts share the range 2 to 92 evenly: three clips start at 2, 32 and 62 with a span of 30
    // each, which stays below the 94 of the join.
    const double start = 2 + 90 * static_cast<double>(i) / d;
    jobs::job_progress(key, "Clip " + std::to_string(i + 1) + " de " + std::to_string(n), start);
    if (frame_cancelled(frame)) return JobOutcome::failure(std::string(ffmpeg::kCancelled));
    auto probe = ffmpeg::media_probe(clip.path, ffmpeg::kProbeLimit, ffmpeg::job_cancel_hook(key));
    if (!probe) return JobOutcome::failure(probe.error());
    (void)clips::kill_flashes_detect(clip, ffmpeg::job_cancel_hook(key));
    // The detection's result is dropped, so a cancel that stopped it is noticed only here.
    if (frame_cancelled(frame)) return JobOutcome::failure(std::string(ffmpeg::kCancelled));
    const edit::EditTimeline timeline =
        edit::clip_effective_edit(clip, probe->duration, clips::slow_motion_defaults(), clips[i].edit)
            .timeline;
    // Built anew from `base` for each clip, so one clip's sound and songs do not carry over to the
    // next.
    const ExportOptions options = clip_render_options(base, clips[i]);
    Result<fs::path> part =
        frame_part_render(frame, i, clip.path, timeline.tramos, *probe, options, start, 90 / d);
    if (!part) return JobOutcome::failure(part.error());
    parts.push_back(*part);
    // The sum is both the length the joined file is checked against and the recorded duration. For
    // 60 planned seconds the check allows 3 missing, so a file under 57 fails.
    total += timeline.salida;
  }

  jobs::job_progress(key, "Uniendo", 94);
  Status joined = frame_video_make(frame, total, [&](const fs::path& target) {
    return ffmpeg::concat_videos(key, parts, target, frame.work);
  });
  if (!joined) return JobOutcome::failure(joined.error());
  // The video is already the job's but not finished, so leaving here makes the frame remove it.
  if (frame_cancelled(frame)) return JobOutcome::failure(std::string(ffmpeg::kCancelled));

  std::size_t kills = 0;
  std::vector<std::vector<std::string>> songs;
  Json ids = Json::array();
  for (const ClipToRender& c : clips) {
    kills += c.clip.kills.size();
    songs.push_back(edit::edit_music_names(c.edit));
    ids.push_back(c.clip.id);
  }
  const Json first =
      n > 0 ? catalog::clip_network_texts(clips.front().clip, clips.front().edit) : Json::object();
  FrameFinish finish;
  // `cover_made` stays empty, so the cover is grabbed from the joined video at this second.
  finish.cover_second = 1.0;
  finish.texts = montage_texts(first, n, kills, montage_credits(songs));
  finish.format = format;
  finish.clip = "montaje";
  finish.clips = std::move(ids);
  finish.duracion = total;
  // False means only a cancel; a missing cover, texts file or record still counts as success and
  // is told by `frame_outcome`.
  if (!frame_finish(frame, finish)) return JobOutcome::failure(std::string(ffmpeg::kCancelled));

  log_line("[EXPORTAR] montaje de " + std::to_string(n) + " clips → " + path_to_utf8(frame.video));
  return frame_outcome(frame);
}

}  // namespace tlv::exporting
