#pragma once
// Rendering one clip and what frames every render job: the single render
// slot, the job's work folder, free output names and the clean-up.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/options.h"
#include "ffmpeg/seams.h"
#include "os/file_fault.h"

namespace tlv::exporting {

using ffmpeg::ExportOptions;
using ffmpeg::ExportShape;
using ffmpeg::RenderSegment;
using ffmpeg::SlowFrameMode;

// The options of one render from the requested format ("horizontal" or
// "vertical") and the [video] / [general] settings.
ExportOptions export_options_load(std::string_view format);

// Held from render_queue_wait to the end of the job body. A job cancelled
// while it waits leaves the queue at once with "Cancelado".
using RenderGuard = std::unique_lock<std::timed_mutex>;
Result<RenderGuard> render_queue_wait(const std::string& key);

// The job's work folder (`job_work_folder`, base/owner.h: its own for this
// copy, so a second copy exporting the same clip never empties it),
// emptied, marked as this copy's and filled with what the signature and
// watermark need; may switch those off.
std::filesystem::path work_folder_prepare(const std::string& key, ExportOptions& options);
// The signature text as drawtext reads it from its text file.
std::string drawtext_file_text(std::string_view text);

// A name at which nothing exists yet, nor at its cover's (".jpg") or texts
// file's (".txt") name, and that no running copy holds: the wanted path,
// else "<stem>_N.mp4".
Result<std::filesystem::path> output_path_free(const std::filesystem::path& wanted);
// The free name (output_path_free), held for this copy until
// output_name_release: an empty render temporary beside it (base/sweep.h)
// names this copy, so another copy picks another name meanwhile, and a start
// after this copy died removes it. output_made writes the video through that
// same temporary. A folder where the temporary cannot be made fails here,
// before any render, with folder_fault_text (or, for a name longer than the
// folder's disk allows, a text that says so).
Result<std::filesystem::path> output_name_reserve(const std::filesystem::path& wanted);
void output_name_release(const std::filesystem::path& video);
// The name the video of the reserved name `video` settled at: another free
// one when a file appeared at `video` (or at its cover's or texts file's
// name) while it was made. The reservation is known by that name from then
// on.
std::filesystem::path output_name_settled(const std::filesystem::path& video);

// Makes `output` through `make`, which writes the path it is given: a
// temporary name beside `output` (base/sweep.h), renamed to `output` once
// `make` succeeded. Nothing at `output` is ever replaced: a reserved name
// (output_name_reserve) where a file appeared meanwhile settles at the next
// free name (output_name_settled); any other name fails. On a failure only
// the temporary goes, never a file at `output`; a crash leaves only the
// temporary, which the next start removes once this copy no longer runs.
Status output_made(const std::filesystem::path& output,
                   const std::function<Status(const std::filesystem::path&)>& make);
// A finished file moved to `output` the same way: renamed, or copied when
// the rename cannot cross volumes.
Status output_moved(const std::filesystem::path& from, const std::filesystem::path& output);

// Why nothing can be written into `folder`, from the fault the system gave
// (`system_text` its own words): its disk is full, it is read-only or
// without permission to write, or another cause in the system's words.
std::string folder_fault_text(const std::filesystem::path& folder, os::WriteFault fault,
                              std::string_view system_text);
// "No hay espacio libre en el disco de {folder}: el video no se guardó".
std::string disk_full_text(const std::filesystem::path& folder);
// A failed render, join or step told by the disk it ran out on: the
// output's folder, or the data folder when the work folder's disk is full
// ("No hay espacio libre en el disco de {}: el video no se guardó"), seen by
// next to no room left there or by ffmpeg's words (in the error or in
// "ffmpeg.log" of the work folder). Other failures pass unchanged.
Status failure_by_disk(const std::filesystem::path& output,
                       const std::filesystem::path& work_folder, Status made);
// That text for the data folder when the work folder's disk is full now.
std::optional<std::string> work_disk_full(const std::filesystem::path& work_folder);

// A render's or join's result held to its file (`video`, still under its
// temporary name): a run that succeeded counts only when the file is a whole
// video of about `planned` seconds. A run that failed, or a video that is
// not whole, goes through failure_by_disk while the file is still there.
Status video_made_check(const std::filesystem::path& video, double planned,
                        const std::filesystem::path& work_folder, Status made);

// After a failed step: removes the work folder (the step's own output went
// with its temporary; a file at the output's name is not the job's).
Status render_cleanup(const std::string& key, const std::filesystem::path& output,
                      const std::filesystem::path& work_folder, Status result);

// Number of "*.jpg" entries (any case of the extension) in a folder listing.
std::size_t jpg_count(const std::filesystem::path& folder);

// The watermark's animation, drawn by one render and read by the next ones
// (ExportOptions::watermark_from / watermark_to). The kept file's path for
// this work folder's font, emblem and text and this shape; empty when one of
// them cannot be read.
std::filesystem::path watermark_kept_path(const std::filesystem::path& work_folder,
                                          ExportShape shape);
// Whether the kept animation at `kept` can be read for `shape`: a NUT file
// of at least its 84 canvases.
bool watermark_file_usable(const std::filesystem::path& kept, ExportShape shape);
// After a failed render: whether the kept animation it read is what failed
// (no longer usable, or named by ffmpeg's log in the work folder).
bool watermark_file_failed(const std::filesystem::path& work_folder,
                           const ExportOptions& options);
// Sets the render to read the kept animation at `kept` when it is usable, or
// to write its own beside `output`'s name in the work folder (a kept file
// that is not usable goes). An empty `kept`: neither.
void watermark_file_choose(const std::filesystem::path& kept,
                           const std::filesystem::path& work_folder,
                           const std::filesystem::path& output, ExportOptions& options);
// After a render that succeeded: keeps the animation it wrote at `kept`, if
// none is kept yet, and removes it from the work folder.
void watermark_file_keep(const std::filesystem::path& kept, const ExportOptions& options);

// Renders the segments of one clip into `output` (RIFE stage, ffmpeg run,
// at most one more run after a failure: on x264 after NVENC, with the
// watermark drawn again when the kept one failed).
Status render_clip(const std::string& key, const std::filesystem::path& clip,
                   const std::filesystem::path& output, const std::vector<RenderSegment>& segments,
                   const ffmpeg::ProbeInfo& probe, const ExportOptions& options,
                   const std::filesystem::path& work_folder, double base, double span);

// The slow segments whose motion interpolation runs apart: those the graph
// would interpolate (no RIFE frames for them) that show some of the clip.
std::vector<std::size_t> optical_segments(const std::vector<RenderSegment>& segments,
                                          const ffmpeg::ProbeInfo& probe,
                                          const ExportOptions& options);
// Makes the motion-interpolated picture of each slow segment that the graph
// would interpolate, one ffmpeg per segment or per chunk of one, as many at
// once as there are cores, into the work folder; names the files in
// options.optical_outputs (a segment's chunks in order). `seams`: each
// segment's seam (ffmpeg::segment_seams), one a segment.
// Progress from base over span; a cancel stops every child.
Status optical_stage(const std::string& key, const std::filesystem::path& clip,
                     const std::vector<RenderSegment>& segments,
                     const std::vector<ffmpeg::SegmentSeam>& seams, const ffmpeg::ProbeInfo& probe,
                     ExportOptions& options, const std::filesystem::path& work_folder, double base,
                     double span);
// Removes the files that optical_stage named and forgets them.
void optical_stage_remove(ExportOptions& options);

// A job whose NVENC run failed stays on x264 for its later parts; a new run
// of the same key starts afresh.
void nvenc_fallback_forget(const std::string& key);

}  // namespace tlv::exporting
