#pragma once
// The short ffmpeg and ffprobe runs outside the renders: a frame grab, a
// probe, a run whose output is read whole. Each takes a time limit and a
// cancel hook, so that no tool that hangs can hold a request or a job.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "ffmpeg/run.h"

namespace tlv::ffmpeg {

// Asked while a run lasts; true stops it with kCancelled ("Cancelado").
using CancelHook = std::function<bool()>;
// The cancel request of job `key` as a hook.
CancelHook job_cancel_hook(const std::string& key);

// A probe reads a file's header and ends within a second; a frame grab
// decodes a few frames. Far above both, also on a machine busy with other
// work, and still short enough that a hanging tool gives its answer while the
// page waits for it.
inline constexpr std::chrono::milliseconds kProbeLimit{60'000};
inline constexpr std::chrono::milliseconds kFrameGrabLimit{60'000};

enum class Tool { ffmpeg, ffprobe };
inline constexpr std::string_view kFfmpegTimedOut = "ffmpeg no terminó a tiempo";
inline constexpr std::string_view kFfprobeTimedOut = "ffprobe no terminó a tiempo";

struct ShortOutput {
  int exit_code = -1;
  std::string out;  // standard output, when it was asked for
  std::string err;  // the end of its error output (its last few lines)
};
// Runs `tool` with `args`; of its error output only the end is kept. Fails when the
// tool is missing or does not start, when the cancel hook answers true
// (kCancelled) and when `limit` passes first (kFfmpegTimedOut, kFfprobeTimedOut):
// the tool is killed then (with what it started). The hook is asked about ten
// times a second.
Result<ShortOutput> short_run(Tool tool, const std::vector<std::string>& args, bool keep_out,
                              std::chrono::milliseconds limit, const CancelHook& cancel);
// Takes each piece of standard output as it comes.
using OutputSink = std::function<void(std::string_view)>;
// short_run for an output too large to hold (a decode of a whole clip): each
// piece goes to `sink` as it comes and nothing is kept; answers the exit code.
// The same errors, the same cancel checks.
Result<int> streamed_run(Tool tool, const std::vector<std::string>& args, const OutputSink& sink,
                         std::chrono::milliseconds limit, const CancelHook& cancel);

// One picture of a video as JPEG.
struct FrameGrab {
  std::filesystem::path video;
  double seconds = 0;                  // where; below 0 or not finite is 0
  std::optional<std::uint32_t> width;  // scaled to it, height kept even
  int quality = 5;                     // ffmpeg's JPEG scale, 2 best
  // A time at or past the last frame's start gives the last frame (a
  // video's end shows its last picture) instead of none.
  bool last_at_end = false;
};
// Why a grab made no picture though ffmpeg read the video: no frame begins
// at or after the time.
inline constexpr std::string_view kNoFrameThere = "no hay ningún cuadro en ese momento del video";
// Written to `picture` (a ".jpg" path). Fails with ffmpeg's own reason when
// it could not read the video, kNoFrameThere when it found no frame there.
Status frame_grab_file(const FrameGrab& grab, const std::filesystem::path& picture,
                       std::chrono::milliseconds limit, const CancelHook& cancel);
// The picture's bytes.
Result<std::string> frame_grab_bytes(const FrameGrab& grab, std::chrono::milliseconds limit,
                                     const CancelHook& cancel);
// The arguments of a grab into `target` ("-" with the picture on the output).
std::vector<std::string> frame_grab_args(const FrameGrab& grab, const std::string& target);

// ffprobe's JSON report of a file's streams and format. A probe that fails
// or prints no JSON answers "ffprobe no pudo leer el clip", one stopped at
// `limit` kFfprobeTimedOut, a missing ffprobe "falta ffprobe (descarga ffmpeg
// en Ajustes)".
Result<Json> probe_report(const std::filesystem::path& path, std::chrono::milliseconds limit,
                          const CancelHook& cancel);
// The length in seconds the report's format states (not negative, finite).
std::optional<double> report_duration(const Json& report);

}  // namespace tlv::ffmpeg
