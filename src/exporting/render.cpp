#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "common/clock.h"
#include "common/utf8.h"
#include "exporting/exporting.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/graph.h"
#include "ffmpeg/run.h"
#include "jobs/jobs.h"
#include "os/process.h"

namespace tlv::exporting {
namespace fs = std::filesystem;

namespace {

// Jobs whose NVENC run failed once render the rest of their parts on x264.
std::mutex fallback_lock;
std::set<std::string> fallback_jobs;

bool nvenc_failed_before(const std::string& key) {
  std::lock_guard lock(fallback_lock);
  return fallback_jobs.contains(key);
}
void remember_nvenc_failure(const std::string& key) {
  std::lock_guard lock(fallback_lock);
  fallback_jobs.insert(key);
}

std::string fixed(double x, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
  return buffer;
}

bool slow(double speed) { return speed < 0.999; }

// The part of a render's range that the separate motion interpolation shows.
constexpr double kOpticalShare = 0.5;
// Taking one slow segment's frames apart for RIFE: far longer than any
// segment needs, short of a hang.
constexpr std::chrono::milliseconds kFrameExtractLimit = std::chrono::minutes(30);

std::string first_non_blank_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) {
      return first_chars(line, 160);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return {};
}

struct RifeAttempt {
  bool ok = false;
  std::string detail;
};

// Runs rife-ncnn-vulkan on one segment's frames, watched every 300 ms.
RifeAttempt run_rife(const std::string& key, const fs::path& rife_exe, const fs::path& in,
                     const fs::path& out, long long wanted, const std::string& stage, double base,
                     double span, std::size_t k, std::size_t n) {
  os::SpawnOptions options;
  options.program = rife_exe;
  options.args = {"-i", path_to_utf8(in), "-o", path_to_utf8(out), "-n", std::to_string(wanted),
                  "-m", "rife-v4.6",      "-f", "%08d.jpg"};
  options.cwd = rife_exe.parent_path();
  options.out = os::OutputMode::Discard;
  // Its error output goes to a file beside the frames, so RIFE never waits
  // on a full pipe while we only count frames.
  options.err = os::OutputMode::File;
  options.err_file = in.parent_path() / "rife_error.txt";
  auto child = os::spawn(options);
  if (!child) return {false, child.error()};
  RifeAttempt attempt;
  for (;;) {
    if (auto code = os::poll(*child)) {
      attempt.ok = *code == 0;
      if (!attempt.ok) {
        auto bytes = read_file_bytes(options.err_file);
        attempt.detail = bytes && utf8_valid(*bytes) ? *bytes : std::string();
      }
      return attempt;
    }
    if (jobs::job_cancel_requested(key)) {
      os::kill(*child);
      os::wait(*child);  // never leave a killed RIFE unreaped
      return {false, "cancelado"};
    }
    double done = std::min(1.0, static_cast<double>(jpg_count(out)) / static_cast<double>(wanted));
    jobs::job_progress(key, stage, base + 0.45 * span * (static_cast<double>(k - 1) + done) / n);
    sleep_for(std::chrono::milliseconds(300));
  }
}

// Leaves in `folder` only the RIFE frames the stretch shows: of the `made`
// ones (RIFE numbers its files from 1), those `picks` names (counted from
// 0), renumbered from 1 so that the render reads them as a sequence.
bool keep_stretch_frames(const fs::path& folder, long long made,
                         const std::vector<long long>& picks) {
  auto name = [&](long long number) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%08lld.jpg", number);
    return folder / buffer;
  };
  std::error_code ec;
  // Picks rise at least one a frame from at least 0: frame k comes from
  // k or later, never from a file an earlier frame has already taken.
  const auto count = static_cast<long long>(picks.size());
  for (long long k = 1; k <= count; ++k) {
    const long long from = picks[static_cast<std::size_t>(k - 1)] + 1;
    if (from == k) continue;
    fs::rename(name(from), name(k), ec);
    if (ec) return false;
  }
  for (long long k = count + 1; k <= made; ++k) fs::remove(name(k), ec);
  return jpg_count(folder) == static_cast<std::size_t>(count);
}

}  // namespace

Status render_clip(const std::string& key, const fs::path& clip, const fs::path& output,
                   const std::vector<RenderSegment>& segments, const ffmpeg::ProbeInfo& probe,
                   const ExportOptions& caller_options, const fs::path& work_folder, double base,
                   double span) {
  // Nothing of the clip to show: ffmpeg would write an empty file and call
  // it a success.
  if (!(ffmpeg::picture_seconds(segments, probe.duration) > 0.001)) {
    return fail("Los tramos elegidos quedan fuera del clip");
  }
  ExportOptions options = caller_options;
  if (nvenc_failed_before(key)) options.nvenc = false;

  double expected = 0;
  for (const auto& s : segments) {
    if (s.velocidad > 0 && std::isfinite(s.velocidad)) expected += (s.b - s.a) / s.velocidad;
  }
  if (!(expected >= 0.1)) expected = 0.1;

  // The segments as the plan's time line places their frames: what the
  // processes that make slow parts apart are given.
  const std::vector<RenderSegment> shown = ffmpeg::shown_segments(segments, probe.duration);
  // Where each meets the one before, decided once: the render's graph, the
  // processes that make slow parts apart and RIFE's picks all read these.
  const std::vector<ffmpeg::SegmentSeam> seams =
      ffmpeg::segment_seams(shown, probe.frame_gap, options.slow_mode);
  const bool any_slow = std::any_of(segments.begin(), segments.end(),
                                    [](const RenderSegment& s) { return slow(s.velocidad); });
  if (options.slow_mode == SlowFrameMode::ia && any_slow) {
    auto rife_exe = ffmpeg::rife_path();
    if (!rife_exe) {
      log_line(
          "[EXPORTAR] RIFE no está (Ajustes → Video → Descargar RIFE): cámara lenta con la "
          "interpolación de ffmpeg");
    } else {
      auto ffmpeg_exe = ffmpeg::ffmpeg_path();
      std::vector<std::size_t> list;
      for (std::size_t i = 0; i < segments.size(); ++i) {
        if (slow(segments[i].velocidad) && segments[i].b - segments[i].a > 0.05) list.push_back(i);
      }
      const std::size_t n = list.size();
      for (std::size_t k = 1; k <= n && ffmpeg_exe; ++k) {
        if (jobs::job_cancel_requested(key)) break;
        const std::size_t i = list[k - 1];
        const RenderSegment& seg = shown[i];
        const std::string stage =
            "Cámara lenta con IA (RIFE) " + std::to_string(k) + "/" + std::to_string(n);
        jobs::job_progress(key, stage, base + 0.45 * span * static_cast<double>(k - 1) / n);
        const fs::path R = work_folder / ("rife" + std::to_string(i));
        std::error_code ec;
        fs::remove_all(R, ec);
        if (!fs::create_directories(R / "in", ec) && ec) continue;
        if (!fs::create_directories(R / "out", ec) && ec) continue;

        // The clip's own frames around the stretch, with their times.
        auto extracted = ffmpeg::short_run(
            ffmpeg::Tool::ffmpeg,
            ffmpeg::rife_extract_args(clip, seg, probe, options.shape,
                                      path_to_utf8(R / "in" / "%08d.jpg")),
            true, kFrameExtractLimit, ffmpeg::job_cancel_hook(key));
        const std::size_t frames = jpg_count(R / "in");
        std::optional<ffmpeg::RifeCount> count;
        if (extracted && extracted->exit_code == 0 && frames >= 2) {
          const std::vector<double> times = ffmpeg::printed_frame_times(extracted->out);
          if (times.size() == frames) {
            count = ffmpeg::rife_count(seg, probe, times, seams[i].from_normal);
          }
        }
        if (!count) {
          log_line("[RIFE] tramo " + std::to_string(i) + ": no se pudieron sacar los cuadros (" +
                   std::to_string(frames) + ")");
          fs::remove_all(R, ec);
          continue;
        }
        const long long N = count->asked;
        const auto started = steady_now();
        RifeAttempt attempt =
            run_rife(key, *rife_exe, R / "in", R / "out", N, stage, base, span, k, n);
        const std::size_t out = jpg_count(R / "out");
        if (attempt.ok && static_cast<long long>(out) >= N &&
            keep_stretch_frames(R / "out", N, count->picks)) {
          fs::remove_all(R / "in", ec);
          double seconds =
              std::chrono::duration<double>(steady_now() - started).count();
          log_line("[RIFE] tramo " + std::to_string(i) + ": " + std::to_string(frames) + " → " +
                   std::to_string(N) + " cuadros en " + fixed(seconds, 1) + " s");
          options.rife_outputs.emplace_back(i, R / "out");
        } else {
          log_line("[RIFE] tramo " + std::to_string(i) + ": falló (" + std::to_string(out) + "/" +
                   std::to_string(N) + " cuadros) " +
                   one_line(first_non_blank_line(attempt.detail)) +
                   " → uso la interpolación de ffmpeg");
          fs::remove_all(R, ec);
        }
      }
      if (jobs::job_cancel_requested(key)) return fail(std::string(ffmpeg::kCancelled));
      base += 0.45 * span;
      span *= 0.55;
    }
  }

  // Motion interpolation, one process per slow segment, all at once. It
  // takes most of the time of an export with slow parts, so it gets the
  // larger share of the range.
  if (!optical_segments(shown, probe, options).empty()) {
    Status made = optical_stage(key, clip, shown, seams, probe, options, work_folder, base,
                                kOpticalShare * span);
    if (!made) return made;
    base += kOpticalShare * span;
    span *= 1 - kOpticalShare;
  }

  // The length the video must have: what of the segments the clip holds.
  const double planned = ffmpeg::picture_seconds(segments, probe.duration);
  // A cover left by an earlier run must never pass for this one's.
  const fs::path cover = work_folder / ffmpeg::kRenderCoverFile;
  // A render cut short (a crash, a power cut) must never leave a broken
  // video under the output's name.
  // Named once by the work folder's font, emblem and text: the same file is
  // read or written, and kept.
  const fs::path kept_watermark =
      options.watermark_on ? watermark_kept_path(work_folder, options.shape) : fs::path();
  watermark_file_choose(kept_watermark, work_folder, output, options);
  Status result = output_made(output, [&](const fs::path& target) {
    std::error_code gone;
    fs::remove(cover, gone);
    auto args = ffmpeg::render_args(clip, target, segments, probe, options, seams);
    Status made = ffmpeg::ffmpeg_run(key, args, work_folder,
                                     ffmpeg::RunProgress{"Creando el video", base, span, expected});
    if (made || jobs::job_cancel_requested(key)) {
      return video_made_check(target, planned, work_folder, std::move(made));
    }
    // One more run at most, mending what can have failed: a kept animation
    // that ffmpeg could not read is drawn again (a kept one that did not
    // fail stays), and NVENC gives way to x264.
    const bool kept_failed = watermark_file_failed(work_folder, options);
    if (!kept_failed && !options.nvenc) {
      return video_made_check(target, planned, work_folder, std::move(made));
    }
    std::string stage = "Creando el video";
    if (kept_failed) {
      log_line("[EXPORTAR] la marca guardada no sirvió (" + made.error() +
               "); la dibujo de nuevo");
      fs::remove(options.watermark_from, gone);
      watermark_file_choose(kept_watermark, work_folder, output, options);
    }
    if (options.nvenc) {
      log_line("[EXPORTAR] NVENC falló; reintento con el procesador (x264)");
      if (!kept_failed) remember_nvenc_failure(key);
      options.nvenc = false;
      stage = "Creando el video (procesador)";
    }
    fs::remove(cover, gone);
    args = ffmpeg::render_args(clip, target, segments, probe, options, seams);
    made = ffmpeg::ffmpeg_run(key, args, work_folder,
                              ffmpeg::RunProgress{stage, base, span, expected});
    return video_made_check(target, planned, work_folder, std::move(made));
  });
  if (result) {
    watermark_file_keep(kept_watermark, options);
  } else if (!options.watermark_to.empty()) {
    std::error_code ec;
    fs::remove(options.watermark_to, ec);
  }
  for (const auto& [index, frames] : options.rife_outputs) {
    std::error_code ec;
    fs::remove_all(frames.parent_path(), ec);
  }
  optical_stage_remove(options);
  return result;
}

void nvenc_fallback_forget(const std::string& key) {
  std::lock_guard lock(fallback_lock);
  fallback_jobs.erase(key);
}

}  // namespace tlv::exporting
