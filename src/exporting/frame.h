#pragma once
// What the three render jobs (one clip, montage, director) share from taking
// the render slot to their end: the slot, the work folder, the parts, the
// output folder and the video's free name, and the finishing steps (cover,
// texts file, exported-videos record). Whatever way the job leaves, the
// frame's end removes the work folder and, unless the video was finished,
// the video and what the job wrote beside it (never a file that was there
// before), then an output folder the job made when it stayed empty; the
// slot is given back last.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "exporting/exporting.h"
#include "jobs/jobs.h"

namespace tlv::exporting {

// How far a job's video came.
enum class FrameStage {
  claimed,   // its name is held; nothing at it is the job's yet
  made,      // the video at the name is the job's
  finished,  // the video is the job's result; its record could not be written
  listed,    // the video is the job's result and in the exported-videos log
};

struct JobFrame {
  std::string key;
  RenderGuard slot;
  std::filesystem::path work;         // empty until prepared
  std::filesystem::path video;        // the free name claimed, then the one the video took
  std::filesystem::path made_folder;  // the output folder this job created
  FrameStage stage = FrameStage::claimed;
  std::vector<std::filesystem::path> beside;  // the cover and texts file this job put there
  std::string lacking;  // what the finish could not put beside the video, and why

  explicit JobFrame(std::string job_key) : key(std::move(job_key)) {}
  JobFrame(const JobFrame&) = delete;
  JobFrame& operator=(const JobFrame&) = delete;
  ~JobFrame();
};

// Waits for the render slot (render_queue_wait); "Cancelado" when the job was
// cancelled meanwhile.
Status frame_slot_take(JobFrame& frame);
bool frame_cancelled(const JobFrame& frame);

// Empties and fills the job's work folder (work_folder_prepare). Fails,
// naming the folder and why, when the work folder cannot be made or
// written (a read-only or full data folder).
Status frame_work_prepare(JobFrame& frame, ExportOptions& options);

// A step's result passed through render_cleanup with the job's work folder:
// on a failure `output` and the work folder go.
Status frame_checked(JobFrame& frame, const std::filesystem::path& output, Status result);

// Renders part `index` ("parte_{:02}.mp4" in the work folder, ".mov" with
// its sound uncompressed) of a job that joins several; a failure goes through
// render_cleanup. Answers the part.
Result<std::filesystem::path> frame_part_render(JobFrame& frame, std::size_t index,
                                                const std::filesystem::path& clip,
                                                const std::vector<RenderSegment>& segments,
                                                const ffmpeg::ProbeInfo& probe,
                                                const ExportOptions& options, double base,
                                                double span);

// Creates the output folder with its parents; the error names the folder,
// then the system's text: "no se pudo crear {folder} ({system text})".
// A folder that the job made goes again at its end when it stayed empty, or,
// when the program died first, at the next start (noted in the work folder).
Status frame_folder_make(JobFrame& frame, const std::filesystem::path& folder);
// Claims the free name for `wanted` as the job's video (one whose cover and
// texts names are free too), held from now until the job ends
// (output_name_reserve).
Status frame_video_claim(JobFrame& frame, const std::filesystem::path& wanted);
// After the step that made the video succeeded: the video is the job's, under
// the name it settled at (output_name_settled).
void frame_video_owned(JobFrame& frame);
// Writes the video through `make` (output_made), held to `planned` seconds
// (video_made_check); a failure goes through render_cleanup.
Status frame_video_make(JobFrame& frame, double planned,
                        const std::function<Status(const std::filesystem::path&)>& make);
// Puts a finished file in the video's place (output_moved).
Status frame_video_move(JobFrame& frame, const std::filesystem::path& from);

// What the finishing steps write beside the video and into the record.
struct FrameFinish {
  double cover_second = 0;
  // The cover the render already wrote; when empty or missing, the cover is
  // grabbed from the finished video at cover_second.
  std::filesystem::path cover_made;
  Json texts;
  std::string format;
  std::string fecha;  // the record's time; empty: the local time when it is written
  Json clip;          // the record's "clip": a clip id, "montaje" or "director"
  std::optional<Json> clips;  // the record's "clips" of a video made of several
  double duracion = 0;
  Json extra = Json::object();  // members after "titulo"
};

// Cover, texts file, the work folder's removal, then, unless the job was
// cancelled meanwhile, the exported-videos record. The cover and texts file
// never replace a file at their names (one that appeared there meanwhile
// stays, and the job goes on without its own); one that is missing is told
// by the job's outcome with why. False when cancelled: the job then ends as
// cancelled and the frame's end removes what it wrote. Once the record is
// to be written the job refuses a cancel (job_commit): it ends finished,
// with its video, files and record.
bool frame_finish(JobFrame& frame, const FrameFinish& finish);

// What the stage says of a finished video whose record could not be written.
inline constexpr std::string_view kNotListed =
    "El video se guardó, pero no se pudo agregar a la lista de exportados";
// The success of a finished job: the video's path, with what is missing as
// its notice: the cover or texts file ("El video se guardó, pero sin
// portada (why)"), kNotListed when its record is missing from the log.
jobs::JobOutcome frame_outcome(const JobFrame& frame);

// "HH-MM-SS" of a local time text "YYYY-MM-DD HH:MM:SS"; "00-00-00" when shorter.
std::string clock_file_text(std::string_view local_time);

}  // namespace tlv::exporting
