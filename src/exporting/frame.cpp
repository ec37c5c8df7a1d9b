#include "exporting/frame.h"

#include <system_error>

#include "base/cleanup.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/leftovers.h"
#include "base/json_read.h"
#include "base/log.h"
#include "clips/clips.h"
#include "exporting/jobs.h"
#include "exporting/outputs.h"
#include "jobs/jobs.h"
#include "os/entry_kind.h"
#include "os/file_fault.h"

namespace tlv::exporting {
namespace fs = std::filesystem;

JobFrame::~JobFrame() {
  remove_quietly(work);
  if (!video.empty()) output_name_release(video);
  // Only what this job wrote: a file at the claimed name, or a picture or
  // texts file of the same name, that was there before is not the job's.
  if (stage == FrameStage::made) {
    remove_quietly(video);
    for (const fs::path& path : beside) remove_quietly(path);
  }
  if (!made_folder.empty()) {
    std::error_code ec;
    fs::remove(made_folder, ec);  // refused while not empty
  }
}

Status frame_slot_take(JobFrame& frame) {
  auto slot = render_queue_wait(frame.key);
  if (!slot) return fail(slot.error());
  frame.slot = std::move(*slot);
  return {};
}

bool frame_cancelled(const JobFrame& frame) { return jobs::job_cancel_requested(frame.key); }

namespace {

// The nearest folder of `path` (itself included) that exists: the one that
// refused a new entry.
fs::path existing_folder(fs::path path) {
  std::error_code ec;
  while (!path.empty() && !fs::is_directory(path, ec) && path.has_relative_path()) {
    path = path.parent_path();
  }
  return path;
}

}  // namespace

Status frame_work_prepare(JobFrame& frame, ExportOptions& options) {
  frame.work = work_folder_prepare(frame.key, options);
  // The renders write into it (their log, their parts): a folder that cannot
  // be made or written is said here, by its cause, instead of a render that
  // cannot open its files.
  std::error_code ec;
  fs::create_directories(frame.work, ec);
  if (ec) {
    const fs::path refused = existing_folder(frame.work.parent_path());
    return fail(folder_fault_text(refused, os::write_fault(ec), ec.message()));
  }
  const fs::path probe = frame.work / ".escritura";
  if (const auto refused = os::file_create_empty(probe)) {
    if (refused->fault != os::WriteFault::exists) {
      return fail(folder_fault_text(frame.work, refused->fault, refused->text));
    }
  }
  remove_quietly(probe);
  return {};
}

Status frame_checked(JobFrame& frame, const fs::path& output, Status result) {
  return render_cleanup(frame.key, output, frame.work, std::move(result));
}

Result<fs::path> frame_part_render(JobFrame& frame, std::size_t index, const fs::path& clip,
                                   const std::vector<RenderSegment>& segments,
                                   const ffmpeg::ProbeInfo& probe, const ExportOptions& options,
                                   double base, double span) {
  const std::string number = std::to_string(index);
  const fs::path part =
      frame.work / path_from_utf8("parte_" + (number.size() < 2 ? "0" + number : number) +
                                  (options.sound_pcm ? ".mov" : ".mp4"));
  ExportOptions part_options = options;
  part_options.faststart = false;
  TLV_TRY(frame_checked(frame, part,
                    render_clip(frame.key, clip, part, segments, probe, part_options, frame.work,
                                base, span)));
  return part;
}

Status frame_folder_make(JobFrame& frame, const fs::path& folder) {
  std::error_code ec;
  // Noted before it is made: when the program dies before the job ends, the
  // next start removes the folder again if it stayed empty.
  const bool missing = !fs::exists(folder, ec) && !ec;
  work_folder_note_output(frame.work, folder, missing);
  if (fs::create_directories(folder, ec)) {
    frame.made_folder = folder;
  } else if (missing) {
    work_folder_note_output(frame.work, folder, false);
  }
  // Told by its cause, in the words every other folder's fault has.
  if (ec) return fail(folder_fault_text(existing_folder(folder), os::write_fault(ec), ec.message()));
  return {};
}

Status frame_video_claim(JobFrame& frame, const fs::path& wanted) {
  auto free = output_name_reserve(wanted);
  if (!free) return fail(free.error());
  frame.video = std::move(*free);
  return {};
}

void frame_video_owned(JobFrame& frame) {
  frame.video = output_name_settled(frame.video);
  frame.stage = FrameStage::made;
}

Status frame_video_make(JobFrame& frame, double planned,
                        const std::function<Status(const fs::path&)>& make) {
  TLV_TRY(frame_checked(frame, frame.video,
                        output_made(frame.video, [&](const fs::path& target) {
                          return video_made_check(target, planned, frame.work, make(target));
                        })));
  frame_video_owned(frame);
  return {};
}

Status frame_video_move(JobFrame& frame, const fs::path& from) {
  TLV_TRY(output_moved(from, frame.video));
  frame_video_owned(frame);
  return {};
}

namespace {

// A file the finish meant to put beside the video and could not: what it
// is, where, and what its maker said (empty when it said nothing).
struct Lack {
  std::string_view what;
  fs::path path;
  std::string cause;
};

// Why such a file is not there: a file of the user's at that name (which
// stays), a full disk, or its maker's own cause (a picture that ffmpeg could
// not take, a write the folder refused).
std::string lack_reason(const Lack& lack) {
  const os::EntryKind kind = os::entry_kind(lack.path);
  if (kind != os::EntryKind::missing && kind != os::EntryKind::other) {
    return "ya había un archivo con su nombre, que quedó como estaba";
  }
  if (folder_nearly_full(lack.path.parent_path())) return no_room_text(lack.path.parent_path());
  if (!lack.cause.empty()) return lack.cause;
  return "no se pudo crear en " + path_to_utf8(lack.path.parent_path());
}

}  // namespace

bool frame_finish(JobFrame& frame, const FrameFinish& finish) {
  const fs::path cover = companion_path(frame.video, "jpg");
  std::error_code ec;
  const bool moved = !finish.cover_made.empty() && fs::is_regular_file(finish.cover_made, ec) &&
                     output_moved(finish.cover_made, cover).has_value();
  std::vector<Lack> lacking;
  if (moved) {
    frame.beside.push_back(cover);
  } else if (Status grabbed = cover_frame(frame.video, finish.cover_second, cover); grabbed) {
    frame.beside.push_back(cover);
  } else {
    lacking.push_back({"portada", cover, grabbed.error()});
  }
  const fs::path texts = companion_path(frame.video, "txt");
  if (export_texts_write(texts, finish.texts, finish.format)) {
    frame.beside.push_back(texts);
  } else {
    lacking.push_back({"archivo de textos", texts, {}});
  }
  remove_quietly(frame.work);
  // From here the video is recorded and stays: a cancel that came before
  // ends the job as cancelled and nothing of it stays; one that comes later
  // is refused, and the job ends as finished.
  if (!jobs::job_commit(frame.key)) return false;

  if (!lacking.empty()) {
    std::string what = std::string(lacking.front().what);
    if (lacking.size() > 1) what += " ni " + std::string(lacking.back().what);
    frame.lacking =
        "El video se guardó, pero sin " + what + " (" + lack_reason(lacking.front()) + ")";
    log_line("[EXPORTAR] " + path_to_utf8(frame.video) + ": " + frame.lacking);
  }

  Json record = Json::object();
  record["fecha"] = finish.fecha.empty() ? local_time_text() : finish.fecha;
  record["clip"] = finish.clip;
  if (finish.clips) record["clips"] = *finish.clips;
  record["formato"] = finish.format;
  record["archivo"] = path_to_utf8(frame.video);
  record["duracion"] = export_seconds(finish.duracion);
  record["titulo"] = json_member_or_null(json_member_or_null(finish.texts, "tiktok"), "titulo");
  for (const auto& [name, value] : finish.extra.items()) record[name] = value;
  frame.stage = export_log_append(record) ? FrameStage::listed : FrameStage::finished;
  return true;
}

jobs::JobOutcome frame_outcome(const JobFrame& frame) {
  std::string notice = frame.lacking;
  if (frame.stage != FrameStage::listed) {
    notice += (notice.empty() ? "" : " · ") + std::string(kNotListed);
  }
  if (notice.empty()) return jobs::JobOutcome::success(path_to_utf8(frame.video));
  return jobs::JobOutcome::success(path_to_utf8(frame.video), notice);
}

std::string clock_file_text(std::string_view local_time) {
  std::string clock = local_time.size() >= 19 ? std::string(local_time.substr(11, 8)) : "00:00:00";
  for (char& c : clock) {
    if (c == ':') c = '-';
  }
  return clock;
}

}  // namespace tlv::exporting
