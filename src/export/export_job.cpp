// One clip exported end to end: render slot, effective edit, render, cover,
// texts file, exported-videos record.
#include <cmath>
#include <cstdio>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/json_read.h"
#include "base/log.h"
#include "export/export.h"
#include "export/jobs.h"
#include "export/outputs.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/run.h"

namespace tlv::exportjob {
namespace fs = std::filesystem;

namespace {

// Takes a file or a whole folder, and a path that does not exist is no error. The error code form
// keeps a failed removal from throwing, so clean-up cannot replace the job's real result.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

// The options that follow a clip's own edit: microphone, game sound, songs.
ExportOptions clip_render_options(const ExportOptions& base, const clips::ClipRecord& clip) {
  // Works on a copy, so settings that belong to the format remain as given and only what depends
  // on the clip is overwritten.
  ExportOptions options = base;
  options.microphone = edit::edit_mic_track(clip);
  const std::optional<edit::EditRecord> saved = edit::edit_load(clip.id);
  // Game sound is kept when there is no saved edit or its switch is unset; it is dropped only for
  // an explicit false.
  options.game_audio_kept = saved ? saved->juego.value_or(true) : true;
  options.music = edit::edit_music_export(clip.id);
  return options;
}

std::string export_file_name(const fs::path& clip, std::string_view format) {
  std::string stem = path_to_utf8(clip.stem());
  // The search resumes after the four characters just written, so each occurrence is replaced
  // once. "MRV_a.mp4" with format "x" gives "TLV_a_x.mp4".
  for (std::size_t at = stem.find("MRV_"); at != std::string::npos;
       at = stem.find("MRV_", at + 4)) {
    stem.replace(at, 4, "TLV_");
  }
  return stem + "_" + std::string(format) + ".mp4";
}

// Turns a moment of the source clip into a moment of the rendered video. With segments 0–4 at
// speed 1 and 6–8 at speed 0.5, k = 7 gives 4 + 1 / 0.5 = 6. Segments must be in time order with a
// speed above zero.
double cover_time(const std::vector<edit::RenderSegment>& segments, double k) {
  double t = 0;
  for (const edit::RenderSegment& s : segments) {
    // A moment that falls in a cut lands on the start of the next segment: with the same segments,
    // k = 5 gives 4. One past the last segment gives the full length, 8.
    if (s.b >= k) return t + std::max(k - s.a, 0.0) / s.velocidad;
    t += (s.b - s.a) / s.velocidad;
  }
  return t;
}

// The path beside the video with another extension.
fs::path companion_path(const fs::path& video, const char* extension) {
  fs::path out = video;
  out.replace_extension(extension);
  return out;
}

// A cancel request that arrives after the picture is made still ends the job
// as cancelled, so nothing of it may stay in the output folder.
void remove_outputs(const fs::path& video, const fs::path& work) {
  remove_quietly(video);
  remove_quietly(companion_path(video, "jpg"));
  remove_quietly(companion_path(video, "txt"));
  remove_quietly(work);
}

jobs::JobOutcome export_clip_job(const std::string& key, const clips::ClipRecord& clip,
                                 const std::string& format) {
  using jobs::JobOutcome;
  // The slot is waited for before any work on the clip begins, and is held through the cover, the
  // texts and the record.
  auto slot = render_queue_wait(key);
  if (!slot) return JobOutcome::failure(slot.error());
  jobs::job_progress(key, "Leyendo el clip", 2);

  auto probe = ffmpeg::media_probe(clip.path, ffmpeg::kProbeLimit, ffmpeg::job_cancel_hook(key));
  if (!probe) return JobOutcome::failure(probe.error());
  (void)clips::kill_flashes_detect(clip);
  const clips::SlowMotionSettings slow = clips::slow_motion_defaults();
  const edit::EditTimeline timeline =
      edit::clip_effective_edit(clip, probe->duration, slow).timeline;
  // The format's options are loaded first and the clip's own choices laid over them.
  ExportOptions options = clip_render_options(export_options_load(format), clip);
  const fs::path work = work_folder_prepare(key, options);

  const fs::path day = output_folder() / path_from_utf8(clip.fecha);
  std::error_code ec;
  // create_directories returns true only when it made a folder, which is what the guard is told.
  // An existing folder returns false without an error, so success is judged by the error code.
  const MadeFolderGuard day_made{day, fs::create_directories(day, ec)};
  if (ec) {
    remove_quietly(work);
    return JobOutcome::failure("no se pudo crear " + path_to_utf8(day) + " (" + ec.message() + ")");
  }
  auto output = output_path_free(day / path_from_utf8(export_file_name(clip.path, format)));
  if (!output) {
    remove_quietly(work);
    return JobOutcome::failure(output.error());
  }
  const fs::path video = *output;

  // The render is an argument, so it has finished before render_cleanup starts, and its status
  // decides what follows.
  Status rendered = render_cleanup(
      key, video, work,
      render_clip(key, clip.path, video, timeline.tramos, *probe, options, work, 5, 88));
  if (!rendered) return JobOutcome::failure(rendered.error());
  if (jobs::job_cancel_requested(key)) {
    remove_outputs(video, work);
    return JobOutcome::failure(std::string(ffmpeg::kCancelled));
  }

  jobs::job_progress(key, "Portada y textos", 95);
  // The frame is taken from the rendered video, whose clock differs from the clip's after cuts and
  // slow parts, so the cover moment has to be converted first.
  cover_frame(video, cover_time(timeline.tramos, timeline.portada), companion_path(video, "jpg"));
  const Json texts = catalog::clip_network_texts(clip);
  export_texts_write(companion_path(video, "txt"), texts, format);
  remove_quietly(work);
  // Checked again because a cancel may arrive during the cover or the texts. It comes before the
  // record is added, so a cancelled export is not listed as made.
  if (jobs::job_cancel_requested(key)) {
    remove_outputs(video, work);
    return JobOutcome::failure(std::string(ffmpeg::kCancelled));
  }

  Json record = Json::object();
  record["fecha"] = local_time_text();
  record["clip"] = clip.id;
  record["formato"] = format;
  record["archivo"] = path_to_utf8(video);
  // This is the length after cuts and slow parts, not the source clip's.
  record["duracion"] = export_seconds(timeline.salida);
  // Each step tolerates a missing member, and a title that cannot be found is recorded as null.
  const Json* title = json_member(texts, "tiktok");
  title = title != nullptr ? json_member(*title, "titulo") : nullptr;
  record["titulo"] = title != nullptr ? *title : Json();
  export_log_append(record);

  char length[64];
  std::snprintf(length, sizeof length, "%.1f", timeline.salida);
  log_line("[EXPORTAR] " + clip.id + " → " + path_to_utf8(video) + " (" + length + " s, " +
           std::to_string(timeline.lentos.size()) + " lentos)");
  slot->unlock();
  return JobOutcome::success(path_to_utf8(video));
}

}  // namespace tlv::exportjob
