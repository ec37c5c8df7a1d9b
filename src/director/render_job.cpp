// The "director" job: the plan rendered cut by cut with its visual effects,
// the parts joined without encoding the picture again and, in the same run,
// the song and the effect sounds mixed over the whole, then cover, texts and
// the export record.
#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"
#include "director/internal.h"
#include "director/text_format.h"
#include "exporting/exporting.h"
#include "exporting/frame.h"
#include "exporting/jobs.h"
#include "exporting/outputs.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/graph.h"
#include "ffmpeg/mp4_header.h"
#include "ffmpeg/run.h"

namespace tlv::director {
namespace {

namespace fs = std::filesystem;
using jobs::JobOutcome;

std::string non_empty_text(const Json& value, std::string fallback) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    return value.get<std::string>();
  }
  return fallback;
}

JobOutcome cancelled() { return JobOutcome::failure(std::string(ffmpeg::kCancelled)); }

std::optional<ffmpeg::MicTrack> part_microphone(const Json& recipe, const clips::ClipRecord& clip) {
  if (json_member_or_null(recipe, "voz") == false) return std::nullopt;
  const clips::MicSource source = clips::clip_mic_source(clip);
  if (!source.track) return std::nullopt;
  return source.track;
}

// Where the cover is taken: the first headshot, else the first kill.
double cover_second(const std::vector<KillMoment>& moments) {
  if (moments.empty()) return 1.0;
  for (const KillMoment& m : moments) {
    if (m.headshot) return m.t + 0.2;
  }
  return moments.front().t + 0.2;
}

// The same cover as cover_second, seen from the parts: the part that holds
// it and the second inside that part, known before the part is rendered.
struct PartCover {
  std::size_t part = 0;
  double second = 1.0;
};

PartCover part_cover(std::span<const PlanSegment> segments) {
  std::optional<PartCover> first;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    for (const PlanKill& kill : segments[i].kills) {
      const PartCover at{i, part_output_time(segments[i].timeline.tramos, kill.disparo) + 0.2};
      if (kill.headshot) return at;
      if (!first) first = at;
    }
  }
  return first.value_or(PartCover{});
}

// The second inside the part whose frame the part's render writes as the
// cover: the middle of the frame before the one a grab from the montage
// finds at `inside`, so that the render's pick (ffmpeg::cover_frame_index)
// lands on that very frame. The join places every part's picture at the
// end of the one before it, so a second inside the part is the same second
// of the montage less the part's start. The frame is found as the grab
// finds it (whole milliseconds, then ticks): a second that falls on a
// frame's start then gives the same frame on both sides instead of one
// decided by the last bit of a product.
double part_cover_second(double inside) {
  const long long frame = ffmpeg::cover_frame_index(inside);
  return (static_cast<double>(frame) - 0.5) / 60;
}

// The cover the part's render wrote, under a name of its own so that the
// next part's render (which clears kRenderCoverFile) leaves it alone; empty
// when there is none.
fs::path part_cover_keep(const fs::path& work) {
  const fs::path kept = work / "portada_montaje.jpg";
  std::error_code ec;
  fs::rename(work / ffmpeg::kRenderCoverFile, kept, ec);
  return ec ? fs::path() : kept;
}

}  // namespace

std::vector<std::string> plan_clip_names(std::span<const PlanSegment> segments,
                                         std::span<const clips::ClipRecord> clips) {
  std::vector<std::string> names;
  for (const PlanSegment& segment : segments) {
    if (segment.clip < clips.size()) names.push_back(clips[segment.clip].id);
  }
  return names;
}

std::string director_file_name(std::string_view local_time, std::string_view format) {
  const std::string date = local_time.size() >= 10 ? std::string(local_time.substr(0, 10)) : "";
  return format_text("TLV_{}_director_{}_{}.mp4",
                     {date, exporting::clock_file_text(local_time), format});
}

Json director_texts(const Json& first_texts, const Json& recipe, std::size_t kills,
                    const std::string& credit) {
  const std::string title = non_empty_text(json_member_or_null(recipe, "titulo"),
                                           std::to_string(kills) + " bajas seguidas en Warzone 🔥");
  std::string summary = non_empty_text(json_member_or_null(recipe, "resumen"),
                                       std::to_string(kills) + " bajas en un solo video.");
  if (!credit.empty()) summary += "\n🎵 " + credit;
  const Json& weapon = json_member_or_null(recipe, "arma");
  std::string weapon_tags;
  if (weapon == "francotirador") weapon_tags = " #sniper #francotirador";
  if (weapon == "escopeta") weapon_tags = " #shotgun";

  Json texts = first_texts.is_object() ? first_texts : Json::object();
  for (const clips::PublishDestination& row : clips::publish_destinations()) {
    auto entry = texts.find(std::string(row.clave));
    if (entry == texts.end() || !entry->is_object()) continue;
    const Json& own = json_member_or_null(*entry, "hashtags");
    const std::string tags = (own.is_string() ? own.get<std::string>() : "") + weapon_tags;
    (*entry)["titulo"] =
        row.clave == "shorts" ? first_chars(title, 91) + " #Shorts" : first_chars(title, 100);
    (*entry)["descripcion"] = summary + "\n\n" + tags;
    (*entry)["hashtags"] = tags;
  }
  return texts;
}

jobs::JobWhat director_job_what(const Json& posted) {
  const Json recipe = recipe_normalize(posted);
  jobs::JobWhat what;
  const Json& format = json_member_or_null(recipe, "formato");
  what.forma = format.is_string() ? format.get<std::string>() : "vertical";
  what.contenido = json_compact(recipe);
  // The plan's period ("hoy", "semana"...) counts from the day it is made.
  if (json_member_or_null(recipe, "periodo") != "todo") {
    what.contenido += "\n" + local_time_text().substr(0, 10);
  }
  return what;
}

JobOutcome director_create(const std::string& key, const Json& posted) {
  PlanResult plan = director_plan(posted, ffmpeg::job_cancel_hook(key));
  const Json& recipe = plan.plan["receta"];
  if (plan.segments.empty()) {
    const Json& notices = plan.plan["avisos"];
    if (notices.is_array() && !notices.empty() && notices[0].is_string()) {
      return JobOutcome::failure(notices[0].get<std::string>());
    }
    return JobOutcome::failure("No hay bajas para el video");
  }

  exporting::JobFrame frame{key};
  if (Status slot = exporting::frame_slot_take(frame); !slot) {
    return JobOutcome::failure(slot.error());
  }

  const Json& format_value = json_member_or_null(recipe, "formato");
  const std::string format =
      format_value.is_string() ? format_value.get<std::string>() : "vertical";
  ffmpeg::ExportOptions base = exporting::export_options_load(format);
  if (Status work = exporting::frame_work_prepare(frame, base); !work) {
    return JobOutcome::failure(work.error());
  }
  base.audio_on = true;
  // Every part carries a sound track, so the stream-copy join never meets
  // parts with and without sound.
  base.silent_track = true;
  const Json& game = json_member_or_null(recipe, "audio_juego");
  base.game_audio_kept = game.is_boolean() ? game.get<bool>() : true;
  // Every join encodes the montage's sound (cut to each part's picture, or
  // mixed with a song and effect sounds): the parts keep theirs
  // uncompressed, so it is encoded once (the AAC encoder was most of the
  // join's time).
  base.sound_pcm = true;

  const std::size_t n = plan.segments.size();
  const double d = static_cast<double>(n);
  std::vector<fs::path> parts;
  std::vector<KillMoment> moments;
  std::vector<PlanKill> kills;
  // The part that holds the cover writes it while it is rendered: the join
  // copies the picture, so that frame is the one a grab from the finished
  // montage would find, and no run has to decode the montage for it.
  const PartCover cover = part_cover(plan.segments);
  fs::path cover_made;
  double start = 0;  // of the next part on the joined video
  for (std::size_t i = 0; i < n; ++i) {
    const PlanSegment& segment = plan.segments[i];
    if (exporting::frame_cancelled(frame)) return cancelled();
    const double percent = 2 + 80 * static_cast<double>(i) / d;
    jobs::job_progress(key, "Clip " + std::to_string(i + 1) + " de " + std::to_string(n), percent);
    const clips::ClipRecord& clip = plan.clips[segment.clip];
    Result<ffmpeg::ProbeInfo> probe = ffmpeg::media_probe(clip.path, ffmpeg::kProbeLimit, ffmpeg::job_cancel_hook(key));
    if (!probe) return JobOutcome::failure(probe.error());
    ffmpeg::ExportOptions options = base;
    options.microphone = part_microphone(recipe, clip);
    options.effects = part_effects(segment);
    options.music.clear();
    if (i == cover.part) options.cover_second = part_cover_second(cover.second);
    Result<fs::path> part = exporting::frame_part_render(
        frame, i, clip.path, segment.timeline.tramos, *probe, options, percent, 80 / d);
    if (!part) return JobOutcome::failure(part.error());
    parts.push_back(*part);

    // Where the join puts the next part: right after this part's picture.
    const std::optional<double> picture = ffmpeg::mp4_picture_seconds(*part);
    const double length = picture && *picture > 0 ? *picture : segment.timeline.salida;
    // A frame past the part's end lies in a later part of the montage: the
    // render wrote none, and the cover is then grabbed from the montage.
    if (i == cover.part && part_cover_second(cover.second) < length) {
      cover_made = part_cover_keep(frame.work);
    }
    for (const PlanKill& kill : segment.kills) {
      moments.push_back(
          {start + part_output_time(segment.timeline.tramos, kill.disparo), kill.headshot});
      kills.push_back(kill);
    }
    start += length;
  }

  // The join lasts as long as its parts' pictures together: it places each
  // part right after the one before and cuts each part's sound to its
  // picture.
  const double length = start;

  ffmpeg::RemixSpec mix;
  mix.song = recipe_music_options(plan.plan, recipe, moments, plan.song);
  mix.sounds = effect_sound_records(kills, moments);

  const std::string now = local_time_text();
  const fs::path folder = output_folder() / path_from_utf8(now.substr(0, 10));
  if (Status made = exporting::frame_folder_make(frame, folder); !made) {
    return JobOutcome::failure(made.error());
  }
  const fs::path wanted = folder / path_from_utf8(director_file_name(now, format));
  if (Status claimed = exporting::frame_video_claim(frame, wanted); !claimed) {
    return JobOutcome::failure(claimed.error());
  }

  // The parts are joined straight into the video, and the song and effect
  // sounds mixed in the same run: one pass over the montage, the picture
  // copied once. "Música y efectos" follows "Uniendo" with that run's
  // progress.
  jobs::job_progress(key, "Uniendo", 84);
  Status made = exporting::frame_video_make(frame, length, [&](const fs::path& target) {
    // Nothing to mix: only joined.
    if (!mix.song && mix.sounds.empty()) {
      return ffmpeg::concat_videos(key, parts, target, frame.work);
    }
    return ffmpeg::join_remix(key, parts, target, frame.work, length, mix,
                              ffmpeg::RunProgress{"Música y efectos", 90, 6, length});
  });
  if (!made) return JobOutcome::failure(made.error());
  if (exporting::frame_cancelled(frame)) return cancelled();

  jobs::job_progress(key, "Portada y textos", 96);
  const std::string credit = plan.song ? plan.song->credito : "";
  Json names = Json::array();
  for (std::string& name : plan_clip_names(plan.segments, plan.clips))
    names.push_back(std::move(name));
  exporting::FrameFinish finish;
  finish.cover_second = cover_second(moments);
  finish.cover_made = cover_made;
  // The director cuts its clips itself and writes every title and
  // description: no clip's saved edit (and no song of one) goes into what
  // it makes, so none is read and its identity names none.
  const clips::ClipRecord& first = plan.clips[plan.segments[0].clip];
  finish.texts = director_texts(clips::clip_texts_from_parts(clips::clip_text_parts(first, {})),
                                recipe, kills.size(), credit);
  finish.format = format;
  finish.fecha = now;
  finish.clip = "director";
  finish.clips = std::move(names);
  finish.duracion = length;
  finish.extra["pedido"] = json_member_or_null(recipe, "pedido");
  if (!exporting::frame_finish(frame, finish)) return cancelled();

  log_line(format_text("[DIRECTOR] {} bajas en {} pedazos → {} ({} s)",
                       {std::to_string(kills.size()), std::to_string(n),
                        path_to_utf8(frame.video), fixed_text(length, 1)}));
  return exporting::frame_outcome(frame);
}

}  // namespace tlv::director
