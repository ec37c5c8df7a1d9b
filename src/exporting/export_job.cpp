// One clip exported end to end: render slot, effective edit, render, cover,
// texts file, exported-videos record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>

#include "base/files.h"
#include "base/folders.h"
#include "base/json_read.h"
#include "base/log.h"
#include "exporting/exporting.h"
#include "exporting/frame.h"
#include "exporting/jobs.h"
#include "exporting/outputs.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/graph.h"
#include "ffmpeg/placement.h"
#include "ffmpeg/run.h"

namespace tlv::exporting {
namespace fs = std::filesystem;

ClipToRender clip_to_render(clips::ClipRecord clip) {
  edit::StoredEdit stored = edit::edit_read(clip.id);
  return ClipToRender{std::move(clip), std::move(stored)};
}

std::string edits_identity(const std::vector<ClipToRender>& clips) {
  std::vector<std::pair<std::string, std::string>> stamps;
  for (const ClipToRender& c : clips) stamps.emplace_back(c.clip.id, c.edit.stamp);
  std::sort(stamps.begin(), stamps.end());
  Json list = Json::array();
  for (auto& [id, stamp] : stamps) list.push_back(Json::array({std::move(id), std::move(stamp)}));
  return json_compact(list);
}

// The options that follow a clip's own edit: microphone, game sound, songs.
ExportOptions clip_render_options(const ExportOptions& base, const ClipToRender& clip) {
  ExportOptions options = base;
  options.microphone = edit::edit_mic_track(clip.clip, clip.edit);
  const std::optional<edit::EditRecord> saved = edit::edit_of(clip.edit);
  options.game_audio_kept = saved ? saved->juego.value_or(true) : true;
  options.music = edit::edit_music_export(clip.edit);
  return options;
}

std::string export_file_name(const fs::path& clip, std::string_view format) {
  std::string stem = path_to_utf8(clip.stem());
  for (std::size_t at = stem.find("MRV_"); at != std::string::npos;
       at = stem.find("MRV_", at + 4)) {
    stem.replace(at, 4, "TLV_");
  }
  return stem + "_" + std::string(format) + ".mp4";
}

double cover_time(const std::vector<edit::RenderSegment>& segments, double k) {
  double t = 0;
  for (const edit::RenderSegment& s : segments) {
    if (s.b >= k) return t + std::max(k - s.a, 0.0) / s.velocidad;
    t += (s.b - s.a) / s.velocidad;
  }
  return t;
}

double cover_on_video(double second, long long frames) {
  if (frames <= 0 || ffmpeg::cover_frame_index(second) < frames) return second;
  // The middle of the gap before the last frame: a seek there finds it.
  return std::max(0.0, (static_cast<double>(frames) - 1.5) / 60);
}

// The path beside the video with another extension.
fs::path companion_path(const fs::path& video, const char* extension) {
  fs::path out = video;
  out.replace_extension(extension);
  return out;
}

jobs::JobOutcome export_clip_job(const std::string& key, const ClipToRender& to_render,
                                 const std::string& format) {
  using jobs::JobOutcome;
  const clips::ClipRecord& clip = to_render.clip;
  JobFrame frame{key};
  if (Status slot = frame_slot_take(frame); !slot) return JobOutcome::failure(slot.error());
  jobs::job_progress(key, "Leyendo el clip", 2);

  // The options (whose encoder check is an ffmpeg run the first time) are
  // read beside the clip's probe instead of after it (on this thread when
  // no other can start).
  std::future<ExportOptions> loaded = std::async(std::launch::async | std::launch::deferred,
                                                  [&format] { return export_options_load(format); });
  auto probe = ffmpeg::media_probe(clip.path, ffmpeg::kProbeLimit, ffmpeg::job_cancel_hook(key));
  if (!probe) return JobOutcome::failure(probe.error());
  // The clip's scan decodes the whole clip: a cancel stops it at once.
  (void)clips::kill_flashes_detect(clip, ffmpeg::job_cancel_hook(key));
  if (frame_cancelled(frame)) return JobOutcome::failure(std::string(ffmpeg::kCancelled));
  const clips::SlowMotionSettings slow = clips::slow_motion_defaults();
  const edit::EditTimeline timeline =
      edit::clip_effective_edit(clip, probe->duration, slow, to_render.edit).timeline;
  ExportOptions options = clip_render_options(loaded.get(), to_render);
  if (Status work = frame_work_prepare(frame, options); !work) {
    return JobOutcome::failure(work.error());
  }

  const fs::path day = output_folder() / path_from_utf8(clip.fecha);
  if (Status made = frame_folder_make(frame, day); !made) {
    return JobOutcome::failure(made.error());
  }
  const fs::path wanted = day / path_from_utf8(export_file_name(clip.path, format));
  if (Status claimed = frame_video_claim(frame, wanted); !claimed) {
    return JobOutcome::failure(claimed.error());
  }

  // The render writes the cover too, from the frames it encodes: no second
  // ffmpeg has to open the finished video and decode up to that frame after
  // it (the export measured shorter so on a quiet machine, bench/README.md).
  const long long frames =
      ffmpeg::placed_frames(ffmpeg::segment_places(timeline.tramos, probe->duration));
  const double cover_second =
      cover_on_video(cover_time(timeline.tramos, timeline.portada), frames);
  options.cover_second = cover_second;
  Status rendered = frame_checked(frame, frame.video,
                                  render_clip(key, clip.path, frame.video, timeline.tramos, *probe,
                                              options, frame.work, 5, 88));
  if (!rendered) return JobOutcome::failure(rendered.error());
  frame_video_owned(frame);
  if (frame_cancelled(frame)) return JobOutcome::failure(std::string(ffmpeg::kCancelled));

  jobs::job_progress(key, "Portada y textos", 95);
  FrameFinish finish;
  finish.cover_second = cover_second;
  finish.cover_made = frame.work / ffmpeg::kRenderCoverFile;
  finish.texts = catalog::clip_network_texts(clip, to_render.edit);
  finish.format = format;
  finish.clip = clip.id;
  finish.duracion = timeline.salida;
  if (!frame_finish(frame, finish)) return JobOutcome::failure(std::string(ffmpeg::kCancelled));

  char length[64];
  std::snprintf(length, sizeof length, "%.1f", timeline.salida);
  log_line("[EXPORTAR] " + clip.id + " → " + path_to_utf8(frame.video) + " (" + length + " s, " +
           std::to_string(timeline.lentos.size()) + " lentos)");
  return frame_outcome(frame);
}

}  // namespace tlv::exporting
