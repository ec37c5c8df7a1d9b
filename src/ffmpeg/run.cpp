#include "ffmpeg/run.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "common/clock.h"
#include "common/utf8.h"
#include "ffmpeg/ffmpeg.h"
#include "jobs/jobs.h"
#include "os/background.h"
#include "os/process.h"

namespace tlv::ffmpeg {
namespace {

// Shared between the job's thread and its watchdog; lives until both let go.
struct RunShared {
  os::ChildHandle child;
  std::atomic<bool> done{false};
  std::string key;
};

void ffmpeg_cancel_watchdog(std::shared_ptr<RunShared> shared) {
  while (!shared->done.load()) {
    if (jobs::job_cancel_requested(shared->key)) {
      // The process layer reaps under its own lock, so a child that ended a
      // moment ago is never confused with a recycled process id.
      os::kill(shared->child);
      return;
    }
    sleep_for(std::chrono::milliseconds(200));
  }
}

// Splits the progress stream into lines and hands each complete line on.
struct LineReader {
  std::string pending;
  template <class OnLine>
  void feed(std::string_view chunk, OnLine&& on_line) {
    pending.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      on_line(line);
    }
    pending.erase(0, start);
  }
};

}  // namespace

std::optional<double> progress_seconds(std::string_view line) {
  if (!line.starts_with("out_time_us=") && !line.starts_with("out_time_ms=")) return std::nullopt;
  std::string_view rest = trim(line.substr(12));
  if (rest.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value / 1'000'000.0;
}

double progress_percent(const RunProgress& progress, double seconds) {
  double fraction = progress.expected > 0 ? seconds / progress.expected : 0;
  if (!(fraction >= 0)) fraction = 0;
  if (fraction > 1) fraction = 1;
  return progress.base + progress.span * fraction;
}

namespace {

// Whether a log line is part of the statistics ffmpeg prints as it closes its
// encoders and output ("[aac @ 0x…] Qavg: 211.3", "[libx264 @ 0x…] kb/s:964.21",
// "video:327kB audio:9kB … muxing overhead: 1.0%", its last "frame= … time=
// …" report, "[aac @ 0x…] 3 frames left in the queue on closing"): they come
// after the line that says why a run failed, and say nothing about it. An
// encoder's statistic is a figure after its last colon ("nan" included).
bool closing_statistic(std::string_view line) {
  line = trim(line);
  if (line.starts_with("video:") && line.find(" audio:") != std::string_view::npos) return true;
  if ((line.starts_with("frame=") || line.starts_with("size=")) &&
      line.find(" time=") != std::string_view::npos) {
    return true;
  }
  if (!line.starts_with('[')) return false;
  const std::size_t close = line.find("] ");
  if (close == std::string_view::npos) return false;
  if (line.substr(0, close).find(" @ 0x") == std::string_view::npos) return false;
  if (line.ends_with("left in the queue on closing")) return true;
  for (std::string_view word : {"rror", "fail", "nvalid"}) {
    if (line.find(word) != std::string_view::npos) return false;
  }
  const std::size_t colon = line.rfind(':');
  if (colon == std::string_view::npos || colon < close) return false;
  const std::string_view figure = trim(line.substr(colon + 1));
  if (figure == "nan" || figure == "-nan" || figure == "inf" || figure == "-inf") return true;
  if (figure.find_first_of("0123456789") == std::string_view::npos) return false;
  return figure.find_first_not_of("0123456789.%+- ") == std::string_view::npos;
}

}  // namespace

std::string failure_detail(std::string_view log_text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= log_text.size()) {
    std::size_t nl = log_text.find('\n', start);
    std::string_view line = log_text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim(line).empty() && !closing_statistic(line)) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string detail;
  std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (!detail.empty()) detail += " | ";
    detail.append(lines[i]);
  }
  return detail;
}

std::string failure_text(std::string_view detail) {
  return "ffmpeg falló: " + first_chars(detail, 300);
}

namespace {

// Whether the detail's last line is one of those ffmpeg prints before it
// works ("Stream mapping:", "  Stream #0:0 -> #0:0 (h264 (native) -> h264
// (libx264))", "Press [q] to stop, [?] for help"): a run that failed by
// itself says why after them.
bool ends_in_banner(std::string_view detail) {
  const std::size_t bar = detail.rfind(" | ");
  const std::string_view last = trim(bar == std::string_view::npos ? detail : detail.substr(bar + 3));
  return last.empty() || last.starts_with("Press [q] to stop") || last == "Stream mapping:" ||
         (last.starts_with("Stream #") && last.find(" -> ") != std::string_view::npos);
}

}  // namespace

std::string run_failure_text(std::string_view detail, int exit_code,
                             std::optional<int> end_signal) {
  const std::string stopped = std::string(kStoppedEarly) + " ";
  if (end_signal) return stopped + "(señal " + std::to_string(*end_signal) + ")";
  if (ends_in_banner(detail)) return stopped + "(código de salida " + std::to_string(exit_code) + ")";
  return failure_text(detail);
}

Status ffmpeg_run(const std::string& key, const std::vector<std::string>& args,
                  const std::filesystem::path& work_folder,
                  const std::optional<RunProgress>& progress) {
  auto program = ffmpeg_path();
  if (!program) return fail(std::string(kMissingFfmpeg));
  if (jobs::job_cancel_requested(key)) return fail(std::string(kCancelled));

  const auto log_path = work_folder / "ffmpeg.log";
  {
    std::ofstream log(log_path, std::ios::binary | std::ios::trunc);
    if (!log) {
      std::error_code ec(errno, std::generic_category());
      return fail(ec.message());
    }
  }

  os::SpawnOptions options;
  options.program = *program;
  options.args = args;
  options.cwd = work_folder;
  options.out = os::OutputMode::Pipe;
  options.err = os::OutputMode::File;
  options.err_file = log_path;
  auto spawned = os::spawn(options);
  if (!spawned) return fail("no se pudo abrir ffmpeg (" + spawned.error() + ")");

  // The run's stage shows from its start: ffmpeg's first progress line comes
  // only about half a second later.
  if (progress) jobs::job_progress(key, progress->stage, progress->base);
  auto shared = std::make_shared<RunShared>();
  shared->child = *spawned;
  shared->key = key;
  // Without a watchdog the run still ends; only a cancel would wait for it.
  (void)os::start_background("ffmpeg-vigia", [shared] { ffmpeg_cancel_watchdog(shared); });

  LineReader reader;
  auto on_line = [&](std::string_view line) {
    // A line that is not valid text is skipped; reading goes on.
    if (!progress || !utf8_valid(line)) return;
    if (auto seconds = progress_seconds(line)) {
      jobs::job_progress(key, progress->stage, progress_percent(*progress, *seconds));
    }
  };
  os::drain(
      shared->child, [&](std::string_view chunk) { reader.feed(chunk, on_line); return true; },
      [](std::string_view) { return true; });
  auto code = os::wait(shared->child);
  shared->done.store(true);

  if (!code) return fail("No se pudo leer el estado de ffmpeg");
  if (jobs::job_cancel_requested(key)) return fail(std::string(kCancelled));
  if (*code == 0) return {};

  std::string log_text;
  if (auto bytes = read_file_bytes(log_path)) log_text = utf8_lossy(*bytes);
  std::string detail = failure_detail(log_text);
  const std::string text = run_failure_text(detail, *code, os::end_signal(shared->child));
  log_line("[FFMPEG] falló: " + one_line(detail));
  return fail(text);
}

}  // namespace tlv::ffmpeg
