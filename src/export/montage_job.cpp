// Several clips rendered one by one into parts and joined without encoding
// them again; the montage gets its own cover, texts and record.
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/json_read.h"
#include "base/log.h"
#include "export/export.h"
#include "export/jobs.h"
#include "export/outputs.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/join.h"
#include "ffmpeg/run.h"

namespace tlv::exportjob {
namespace fs = std::filesystem;

namespace {

// Takes the error_code overload so that a failed removal neither throws nor replaces the result
// the job is about to return. A path that does not exist is no error either.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Pads to at least two characters: 0 gives "00", 7 gives "07", while 100 stays "100".
std::string two_digits(std::size_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

// Takes the clock from characters 11 to 18 of the local time, so "18:30:05" there becomes
// "18-30-05", since Windows allows no colon in a file name. A text under 19 characters gives
// "00-00-00" instead of reading past its end.
std::string montage_file_name(std::string_view date, std::string_view local_time,
                              std::string_view format) {
  std::string clock = local_time.size() >= 19 ? std::string(local_time.substr(11, 8)) : "00:00:00";
  for (char& c : clock) {
    if (c == ':') c = '-';
  }
  return "TLV_" + std::string(date) + "_montaje_" + clock + "_" + std::string(format) + ".mp4";
}

// Drops a line only when it equals the one just kept, also across the border between two clips: A,
// A, B, A becomes A, B, A. A song that returns later is therefore credited again.
std::vector<std::string> montage_credits(const std::vector<std::vector<std::string>>& per_clip) {
  std::vector<std::string> out;
  for (const auto& lines : per_clip) {
    for (const std::string& line : lines) {
      if (out.empty() || out.back() != line) out.push_back(line);
    }
  }
  return out;
}

// Works on a copy of the first clip's texts and replaces title and description only for networks
// that already have an object there. Other members stay, and a network without an entry gets none.
Json montage_texts(const Json& first_texts, std::size_t clip_count, std::size_t kills,
                   const std::vector<std::string>& credits) {
  std::string songs;
  for (const std::string& line : credits) songs += "\n🎵 " + line;
  Json texts = first_texts.is_object() ? first_texts : Json::object();
  for (const clips::PublishDestination& row : clips::publish_destinations()) {
    auto entry = texts.find(std::string(row.clave));
    if (entry == texts.end() || !entry->is_object()) continue;
    const Json* tags = json_member(*entry, "hashtags");
    // Copied out before the entry is written to, because tags points into that same entry.
    // Anything but a string counts as no hashtags.
    const std::string hashtags =
        tags != nullptr && tags->is_string() ? tags->get<std::string>() : "";
    (*entry)["titulo"] = "Lo mejor de mi día en Warzone: " + std::to_string(kills) + " bajas 🔥";
    (*entry)["descripcion"] = std::to_string(clip_count) +
                              " jugadas seguidas, con cámara lenta en cada baja." + songs + "\n\n" +
                              hashtags;
  }
  return texts;
}

jobs::JobOutcome montage_job(const std::string& key, const std::vector<clips::ClipRecord>& clips,
                             const std::string& format) {
  using jobs::JobOutcome;
  // Comes before any folder or file is made, so a failure here has nothing to clean up.
  auto slot = render_queue_wait(key);
  if (!slot) return JobOutcome::failure(slot.error());

  ExportOptions base = export_options_load(format);
  // Every part carries a sound track, so the stream-copy join never meets
  // parts with and without sound.
  base.silent_track = true;
  const fs::path work = work_folder_prepare(key, base);
  const std::size_t n = clips.size();
  // At least 1, so an empty clip list cannot divide by zero.
  const double d = static_cast<double>(std::max<std::size_t>(n, 1));
  std::vector<fs::path> parts;
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const clips::ClipRecord& clip = clips[i];
    // The clips share progress 2 to 92 evenly: three clips start at 2, 32 and 62, and each render
    // gets a span of 30.
    const double start = 2 + 90 * static_cast<double>(i) / d;
    jobs::job_progress(key, "Clip " + std::to_string(i + 1) + " de " + std::to_string(n), start);
    if (jobs::job_cancel_requested(key)) {
      remove_quietly(work);
      return JobOutcome::failure(std::string(ffmpeg::kCancelled));
    }
    auto probe = ffmpeg::media_probe(clip.path, ffmpeg::kProbeLimit, ffmpeg::job_cancel_hook(key));
    if (!probe) {
      remove_quietly(work);
      return JobOutcome::failure(probe.error());
    }
    (void)clips::kill_flashes_detect(clip);
    // The probed duration feeds the effective edit, whose segments are rendered and whose output
    // length is added to the total.
    const edit::EditTimeline timeline =
        edit::clip_effective_edit(clip, probe->duration, clips::slow_motion_defaults()).timeline;
    const ExportOptions options = clip_render_options(base, clip);
    const fs::path part = work / path_from_utf8("parte_" + two_digits(i) + ".mp4");
    // The render runs first, as an argument, and its status passes through render_cleanup along
    // with the work folder. That is why the failure return below removes nothing itself.
    Status rendered = render_cleanup(
        key, part, work,
        render_clip(key, clip.path, part, timeline.tramos, *probe, options, work, start, 90 / d));
    if (!rendered) return JobOutcome::failure(rendered.error());
    // Pushed in clip order, which is the order the join receives them in.
    parts.push_back(part);
    total += timeline.salida;
  }

  jobs::job_progress(key, "Uniendo", 94);
  // The montage is filed under its first clip's date, not the day of the export; today's date
  // serves only when there are no clips.
  const std::string date = n > 0 ? clips.front().fecha : local_time_text().substr(0, 10);
  const fs::path folder = output_folder() / path_from_utf8(date);
  std::error_code ec;
  // create_directories returns true only if it made a folder, so the guard is told whether this
  // job made it or it was already there.
  const MadeFolderGuard folder_made{folder, fs::create_directories(folder, ec)};
  if (ec) {
    remove_quietly(work);
    return JobOutcome::failure(ec.message());
  }
  auto output =
      output_path_free(folder / path_from_utf8(montage_file_name(date, local_time_text(), format)));
  if (!output) {
    remove_quietly(work);
    return JobOutcome::failure(output.error());
  }
  const fs::path video = *output;
  // The join writes to the path output_made hands it, not to the final name directly.
  Status joined = render_cleanup(key, video, work, output_made(video, [&](const fs::path& target) {
                                   return ffmpeg::concat_videos(key, parts, target, work);
                                 }));
  if (!joined) return JobOutcome::failure(joined.error());
  // The joined video exists by now, so a cancel has to remove the outputs as well as the work
  // folder.
  if (jobs::job_cancel_requested(key)) {
    remove_outputs(video, work);
    return JobOutcome::failure(std::string(ffmpeg::kCancelled));
  }

  cover_frame(video, 1.0, companion_path(video, "jpg"));
  std::size_t kills = 0;
  std::vector<std::vector<std::string>> songs;
  // Each clip adds its list, even an empty one, so the credits follow playing order.
  for (const clips::ClipRecord& clip : clips) {
    kills += clip.kills.size();
    songs.push_back(edit::edit_music_names(clip.id));
  }
  const Json first = n > 0 ? catalog::clip_network_texts(clips.front()) : Json::object();
  const Json texts = montage_texts(first, n, kills, montage_credits(songs));
  export_texts_write(companion_path(video, "txt"), texts, format);
  remove_quietly(work);
  // Last look at the cancel request: past this point the montage is recorded and the job ends as a
  // success.
  if (jobs::job_cancel_requested(key)) {
    remove_outputs(video, work);
    return JobOutcome::failure(std::string(ffmpeg::kCancelled));
  }

  Json ids = Json::array();
  for (const clips::ClipRecord& clip : clips) ids.push_back(clip.id);
  Json record = Json::object();
  record["fecha"] = local_time_text();
  record["clip"] = "montaje";
  record["clips"] = std::move(ids);
  record["formato"] = format;
  record["archivo"] = path_to_utf8(video);
  record["duracion"] = export_seconds(total);
  // The recorded title is the one written for this network; without that entry or its title, the
  // record holds null.
  const Json* title = json_member(texts, "tiktok");
  title = title != nullptr ? json_member(*title, "titulo") : nullptr;
  record["titulo"] = title != nullptr ? *title : Json();
  export_log_append(record);
  log_line("[EXPORTAR] montaje de " + std::to_string(n) + " clips → " + path_to_utf8(video));
  slot->unlock();
  return JobOutcome::success(path_to_utf8(video));
}

}  // namespace tlv::exportjob
