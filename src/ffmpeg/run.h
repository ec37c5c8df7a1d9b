#pragma once
// One protocol for every render, join and remix: progress into the job
// table, cancellation within about 200 ms, a short failure text from ffmpeg's
// own log.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "jobs/jobs.h"

namespace tlv::ffmpeg {

inline constexpr std::string_view kMissingFfmpeg = "falta ffmpeg (Ajustes → Descargar ffmpeg)";
// A cancelled run ends with the job table's own word.
inline constexpr std::string_view kCancelled = jobs::kStageCancelled;

struct RunProgress {
  std::string stage;
  double base = 0;      // job percentage where this run starts
  double span = 100;    // percentage points this run covers
  double expected = 1;  // expected output length in seconds, > 0
};

// Runs ffmpeg with `args` in `work_folder` for job `key`.
Status ffmpeg_run(const std::string& key, const std::vector<std::string>& args,
                  const std::filesystem::path& work_folder,
                  const std::optional<RunProgress>& progress);

// The seconds of one progress line ("out_time_us=" / "out_time_ms=", both in
// microseconds); absent for other lines and values that do not parse.
std::optional<double> progress_seconds(std::string_view line);
// base + span * clamp(seconds / expected, 0, 1).
double progress_percent(const RunProgress& progress, double seconds);
// The last three non-blank lines of ffmpeg's log joined with " | ", leaving
// out the statistics it prints as it closes (they follow the error line).
std::string failure_detail(std::string_view log_text);
// "ffmpeg falló: " and at most 300 characters of the detail.
std::string failure_text(std::string_view detail);
// The start of what a run answers when it ended without saying why.
inline constexpr std::string_view kStoppedEarly = "ffmpeg se detuvo antes de terminar";
// What a run answers when ffmpeg does not know an option that this program
// passes: kOldFfmpeg, " (no conoce «fps_mode»)", kOldFfmpegHelp.
inline constexpr std::string_view kOldFfmpeg = "este ffmpeg es demasiado antiguo";
inline constexpr std::string_view kOldFfmpegHelp =
    ": Ajustes puede descargar uno actual (Ajustes → Volver a descargar)";
// Whether one line of ffmpeg's log is ffmpeg saying what went wrong ("x.mp4:
// No such file or directory", "Error opening input", "Conversion
// failed!"), as against what it writes while all goes well: the banner,
// the headers of inputs and outputs with their indented members (encoder,
// side data, streams), the stream mapping, the "Press [q]" hint, progress,
// an encoder's report and closing statistics, and the words of a stop from
// outside ("Exiting normally, received signal 15.").
bool ffmpeg_error_line(std::string_view line);
// What a run that ended with `exit_code` answers, from its whole log: the
// old-ffmpeg text when ffmpeg says it does not know an option; else, when
// the last three told lines (failure_detail's) hold an error line and the
// last is not a library's warning that something is invalid, "ffmpeg
// falló: " and those lines from the first that is not a report of things
// going well (a header, the banner, progress); else
// "ffmpeg se detuvo antes de terminar" with the signal that ended it
// ("(señal 9)") or its exit code ("(código de salida 1)").
std::string run_failure_text(std::string_view log_text, int exit_code,
                             std::optional<int> end_signal);

}  // namespace tlv::ffmpeg
