#include "ffmpeg/run.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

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

bool hex_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The end of the "[name @ address]" head that a library's line opens with
// (the position of its "] "), or npos. The address is printed as the C
// runtime prints a pointer: "0x55d1c0a8" on Linux, "000001f6a2b0c3d0" (no
// "0x") in Windows builds of ffmpeg.
std::size_t library_head_end(std::string_view line) {
  if (!line.starts_with('[')) return std::string_view::npos;
  const std::size_t close = line.find("] ");
  if (close == std::string_view::npos) return std::string_view::npos;
  const std::size_t at = line.rfind(" @ ", close);
  if (at == std::string_view::npos) return std::string_view::npos;
  std::string_view address = line.substr(at + 3, close - at - 3);
  if (address.starts_with("0x")) address.remove_prefix(2);
  return hex_digits(address) ? close : std::string_view::npos;
}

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
  const std::size_t close = library_head_end(line);
  if (close == std::string_view::npos) return false;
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

// The lines of ffmpeg's log that can tell why it ended: the non-blank ones,
// without the statistics it prints as it closes.
std::vector<std::string_view> told_lines(std::string_view log_text) {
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
  return lines;
}

std::string joined(std::span<const std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    if (!out.empty()) out += " | ";
    out.append(line);
  }
  return out;
}

// The last three told lines.
std::span<const std::string_view> tail_of(const std::vector<std::string_view>& lines) {
  const std::size_t first = lines.size() > 3 ? lines.size() - 3 : 0;
  return std::span<const std::string_view>(lines).subspan(first);
}

bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> openers) {
  for (std::string_view opener : openers) {
    if (line.starts_with(opener)) return true;
  }
  return false;
}


// A line ffmpeg writes while all goes well: every member of a header (the
// banner's build lines, an input's or output's metadata, streams, side
// data, the stream mapping's entries) is indented under its head; the heads
// themselves, progress, an encoder's report of its settings, the closing
// statistics and the words of a stop from outside.
bool report_line(std::string_view line) {
  if (trim(line).empty() || closing_statistic(line)) return true;
  if (line.front() == ' ' || line.front() == '\t') return true;
  line = trim(line);
  if (starts_with_any(line, {"ffmpeg version", "Input #", "Output #", "Stream mapping:",
                             "Press [q]", "frame=", "size=", "Exiting normally",
                             "Received > 3 system signals", "Guessed Channel Layout"})) {
    return true;
  }
  const std::size_t close = line.find("] ");
  if (line.starts_with('[') && close != std::string_view::npos) {
    const std::string_view said = line.substr(close + 2);
    return starts_with_any(said, {"using cpu capabilities", "profile ", "264 - core",
                                  "Starting second pass"});
  }
  return false;
}

// What ffmpeg and its libraries say when something fails.
constexpr std::string_view kFailureWords[] = {
    "rror",      "ailed",     "nvalid",     "No such",   "not found", "Unknown",
    "nrecognized", "denied",  "No space",   "annot ",    "ould not",  "nable to",
    "upported",  "No capable", "not match", "does not",  "Impossible", "out of memory"};

bool says(std::string_view line, std::string_view word) {
  return line.find(word) != std::string_view::npos;
}

// A library's line that calls something invalid and says no more (an odd
// timestamp, a damaged packet): a warning that ffmpeg goes on after. A run
// that fails closes with words of ffmpeg's own after it ("Conversion
// failed!"), so a log that ends on one was stopped from outside.
bool library_warning(std::string_view line) {
  if (library_head_end(line) == std::string_view::npos || !says(line, "nvalid")) return false;
  return std::none_of(std::begin(kFailureWords), std::end(kFailureWords),
                      [&](std::string_view word) { return word != "nvalid" && says(line, word); });
}

// The option that ffmpeg says it does not know, in the words ffmpeg gives
// for one of its own ("Unrecognized option 'fps_mode'.") and a filter's
// ("[Parsed_amix_3 @ 0x…] Option 'normalize' not found").
std::optional<std::string_view> unknown_option(std::string_view log_text) {
  std::size_t start = 0;
  while (start < log_text.size()) {
    const std::size_t nl = log_text.find('\n', start);
    std::string_view line = trim(log_text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    start = nl == std::string_view::npos ? log_text.size() : nl + 1;
    if (const std::size_t head = library_head_end(line); head != std::string_view::npos) {
      line.remove_prefix(head + 2);
    }
    for (auto [opener, closer] : {std::pair<std::string_view, std::string_view>{"Unrecognized option '", "'."},
                                  {"Option '", "' not found"}}) {
      if (!line.starts_with(opener) || !line.ends_with(closer)) continue;
      const std::string_view option = line.substr(opener.size(), line.size() - opener.size() - closer.size());
      if (!option.empty()) return option;
    }
  }
  return std::nullopt;
}

}  // namespace

bool ffmpeg_error_line(std::string_view line) {
  if (report_line(line)) return false;
  return std::any_of(std::begin(kFailureWords), std::end(kFailureWords),
                     [&](std::string_view word) { return says(line, word); });
}

std::string failure_detail(std::string_view log_text) {
  return joined(tail_of(told_lines(log_text)));
}

std::string failure_text(std::string_view detail) {
  return "ffmpeg falló: " + first_chars(detail, 300);
}

std::string run_failure_text(std::string_view log_text, int exit_code,
                             std::optional<int> end_signal) {
  const std::string stopped = std::string(kStoppedEarly) + " ";
  if (end_signal) return stopped + "(señal " + std::to_string(*end_signal) + ")";
  // Every option this program passes is in every current ffmpeg: one that
  // ffmpeg does not know means an ffmpeg older than they are (4.2 lacks
  // "-fps_mode" and amix's "normalize"), and every render would fail alike.
  if (const auto option = unknown_option(log_text)) {
    return std::string(kOldFfmpeg) + " (no conoce «" + first_chars(*option, 40) + "»)" +
           std::string(kOldFfmpegHelp);
  }
  const std::vector<std::string_view> lines = told_lines(log_text);
  const std::span<const std::string_view> tail = tail_of(lines);
  // A log whose last lines hold no error line (a header, the banner, an
  // encoder's report: a kill from outside, which on Windows gives no
  // signal) does not say why it ended.
  if (std::none_of(tail.begin(), tail.end(), [](std::string_view l) { return ffmpeg_error_line(l); }) ||
      library_warning(tail.back())) {
    return stopped + "(código de salida " + std::to_string(exit_code) + ")";
  }
  // ffmpeg's reason: its last lines from the first that is not a report of
  // things going well (the cause often comes in a library's words before
  // ffmpeg's own "Conversion failed!").
  const auto first =
      std::find_if(tail.begin(), tail.end(), [](std::string_view l) { return !report_line(l); });
  return failure_text(joined(tail.subspan(static_cast<std::size_t>(first - tail.begin()))));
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
  const std::string text = run_failure_text(log_text, *code, os::end_signal(shared->child));
  log_line("[FFMPEG] falló: " + one_line(failure_detail(log_text)));
  return fail(text);
}

}  // namespace tlv::ffmpeg
