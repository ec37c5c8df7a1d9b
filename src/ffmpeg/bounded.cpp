// Short tool runs watched on the program's clock: the output read as it
// comes, the end, the cancel hook and the time limit checked in turn.
#include "ffmpeg/bounded.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/run.h"
#include "jobs/jobs.h"
#include "os/process.h"

namespace tlv::ffmpeg {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnreadable = "ffprobe no pudo leer el clip";
constexpr std::string_view kMissingFfprobe = "falta ffprobe (descarga ffmpeg en Ajustes)";

// How long one look at the child waits before the cancel hook and the time
// limit are checked again.
constexpr std::chrono::milliseconds kLook{100};

std::string_view tool_name(Tool tool) { return tool == Tool::ffmpeg ? "ffmpeg" : "ffprobe"; }

void stop(const os::ChildHandle& child) {
  os::kill(child);
  (void)os::wait(child);
}

std::string seek_text(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
  return text;
}

}  // namespace

CancelHook job_cancel_hook(const std::string& key) {
  return [key] { return jobs::job_cancel_requested(key); };
}

namespace {

// How much of a tool's error output is kept: its last lines, which say why
// it stopped.
constexpr std::size_t kErrorTail = 2048;

// The run under both: output to `sink` (none: thrown away), the end of the
// error output to `err_tail` (none: thrown away), the end, the cancel hook
// and the time limit checked in turn.
Result<int> watched_run(Tool tool, const std::vector<std::string>& args, const OutputSink* sink,
                        std::string* err_tail, std::chrono::milliseconds limit,
                        const CancelHook& cancel) {
  const auto program = tool == Tool::ffmpeg ? ffmpeg_path() : ffprobe_path();
  if (!program) {
    return fail(std::string(tool == Tool::ffmpeg ? kMissingFfmpeg : kMissingFfprobe));
  }
  if (cancel && cancel()) return fail(std::string(kCancelled));
  os::SpawnOptions options;
  options.program = *program;
  options.args = args;
  options.out = sink != nullptr ? os::OutputMode::Pipe : os::OutputMode::Discard;
  options.err = err_tail != nullptr ? os::OutputMode::Pipe : os::OutputMode::Discard;
  auto child = os::spawn(options);
  if (!child) {
    return fail("no se pudo abrir " + std::string(tool_name(tool)) + " (" + child.error() + ")");
  }
  // Real time, not the program's clock: a tool takes real time even where a
  // test shortens the program's own waits.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;  // both pipes reached their end
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const auto step = std::clamp(left, std::chrono::milliseconds(1), kLook);
    if (!ended) {
      ended = os::drain(
          *child,
          [&](std::string_view chunk) {
            (*sink)(chunk);
            return true;
          },
          [&](std::string_view chunk) {
            if (err_tail != nullptr) {
              err_tail->append(chunk);
              if (err_tail->size() > 2 * kErrorTail) err_tail->erase(0, err_tail->size() - kErrorTail);
            }
            return true;
          },
          step);
    } else if (auto code = os::wait(*child, step)) {
      return *code;
    }
    if (cancel && cancel()) {
      stop(*child);
      return fail(std::string(kCancelled));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stop(*child);
      return fail(std::string(tool == Tool::ffmpeg ? kFfmpegTimedOut : kFfprobeTimedOut));
    }
  }
}

}  // namespace

Result<ShortOutput> short_run(Tool tool, const std::vector<std::string>& args, bool keep_out,
                              std::chrono::milliseconds limit, const CancelHook& cancel) {
  ShortOutput result;
  const OutputSink keep = [&](std::string_view chunk) { result.out.append(chunk); };
  auto code = watched_run(tool, args, keep_out ? &keep : nullptr, &result.err, limit, cancel);
  if (!code) return fail(code.error());
  result.exit_code = *code;
  if (result.err.size() > kErrorTail) result.err.erase(0, result.err.size() - kErrorTail);
  return result;
}

Result<int> streamed_run(Tool tool, const std::vector<std::string>& args, const OutputSink& sink,
                         std::chrono::milliseconds limit, const CancelHook& cancel) {
  return watched_run(tool, args, &sink, nullptr, limit, cancel);
}

std::vector<std::string> frame_grab_args(const FrameGrab& grab, const std::string& target) {
  std::vector<std::string> args = {
      "-hide_banner",           "-v",        "error", "-y", "-ss", seek_text(grab.seconds), "-i",
      path_to_utf8(grab.video), "-frames:v", "1"};
  if (grab.width) args.insert(args.end(), {"-vf", "scale=" + std::to_string(*grab.width) + ":-2"});
  args.insert(args.end(), {"-q:v", std::to_string(grab.quality)});
  if (target == "-") args.insert(args.end(), {"-f", "image2pipe", "-c:v", "mjpeg"});
  args.push_back(target);
  return args;
}

namespace {

// ffmpeg's own reason for a run that failed: the last line it wrote.
std::string grab_failure(const ShortOutput& run) {
  std::string_view text = run.err;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  const std::size_t line = text.find_last_of("\r\n");
  if (line != std::string_view::npos) text.remove_prefix(line + 1);
  std::string reason = first_chars(one_line(text), 300);
  return reason.empty() ? "ffmpeg no pudo sacar el cuadro"
                        : "ffmpeg no pudo sacar el cuadro: " + reason;
}

// The video's last frame, read from the key frame at or before `grab`'s
// time (not only from the time on): every frame decoded from there is
// written over the one before, each as it comes (those before the time too),
// and the last one stays.
std::vector<std::string> last_frame_args(const FrameGrab& grab, const std::string& target) {
  std::vector<std::string> args = {"-hide_banner", "-v",       "error",
                                   "-y",           "-ss",      seek_text(grab.seconds),
                                   "-noaccurate_seek", "-i",   path_to_utf8(grab.video)};
  if (grab.width) args.insert(args.end(), {"-vf", "scale=" + std::to_string(*grab.width) + ":-2"});
  args.insert(args.end(), {"-fps_mode", "passthrough", "-q:v", std::to_string(grab.quality),
                           "-update", "1", target});
  return args;
}

}  // namespace

Status frame_grab_file(const FrameGrab& grab, const fs::path& picture,
                       std::chrono::milliseconds limit, const CancelHook& cancel) {
  auto run =
      short_run(Tool::ffmpeg, frame_grab_args(grab, path_to_utf8(picture)), false, limit, cancel);
  if (!run) return fail(run.error());
  if (run->exit_code != 0) return fail(grab_failure(*run));
  std::error_code ec;
  if (fs::is_regular_file(picture, ec)) return {};
  // ffmpeg read the video and found no frame from the time on: the time
  // lies past the last frame's start.
  if (!grab.last_at_end) return fail(std::string(kNoFrameThere));
  run = short_run(Tool::ffmpeg, last_frame_args(grab, path_to_utf8(picture)), false, limit, cancel);
  if (!run) return fail(run.error());
  if (run->exit_code != 0) return fail(grab_failure(*run));
  if (!fs::is_regular_file(picture, ec)) return fail(std::string(kNoFrameThere));
  return {};
}

Result<std::string> frame_grab_bytes(const FrameGrab& grab, std::chrono::milliseconds limit,
                                     const CancelHook& cancel) {
  auto run = short_run(Tool::ffmpeg, frame_grab_args(grab, "-"), true, limit, cancel);
  if (!run) return fail(run.error());
  if (run->exit_code != 0 || run->out.empty()) return fail("ffmpeg no pudo sacar el cuadro");
  return std::move(run->out);
}

Result<Json> probe_report(const fs::path& path, std::chrono::milliseconds limit,
                          const CancelHook& cancel) {
  auto run = short_run(
      Tool::ffprobe,
      {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", path_to_utf8(path)},
      true, limit, cancel);
  if (!run) return fail(run.error());
  std::optional<Json> report = json_parse(run->out);
  if (!report || !report->is_object()) return fail(std::string(kUnreadable));
  return std::move(*report);
}

}  // namespace tlv::ffmpeg
