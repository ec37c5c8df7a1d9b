// Motion interpolation of the slow segments, before the render. ffmpeg's
// minterpolate works on one thread, so inside the render's one graph it held
// the whole export to about one core; here each slow segment gets its own
// ffmpeg, as many at once as the machine has cores, writing its finished
// picture losslessly into the work folder. The render then takes those files
// in place of its inline interpolation, so the signature, watermark, sound
// and encoder stay one final encode.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "common/clock.h"
#include "exporting/exporting.h"
#include "ffmpeg/graph.h"
#include "ffmpeg/run.h"
#include "jobs/jobs.h"
#include "os/process.h"
#include "os/utf8_lossy.h"

namespace tlv::exporting {
namespace fs = std::filesystem;

namespace {

struct Part {
  std::size_t index = 0;  // in the segment list
  double seconds = 0.1;   // length of its slowed picture
  std::string name;       // "lento{index}", the stem of its files
  core::ChildHandle child;
  bool done = false;
};

fs::path picture_file(const fs::path& work, const Part& p) { return work / (p.name + ".mkv"); }
fs::path log_file(const fs::path& work, const Part& p) { return work / (p.name + ".log"); }
fs::path progress_file(const fs::path& work, const Part& p) {
  return work / (p.name + ".progreso");
}

// The last output time a child reported, as a share of its picture.
double part_fraction(const fs::path& work, const Part& p) {
  if (p.done) return 1;
  if (!p.child) return 0;
  auto text = read_file_bytes(progress_file(work, p));
  if (!text) return 0;
  double seconds = 0;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t nl = text->find('\n', start);
    if (nl == std::string::npos) break;  // a line still being written
    std::string_view line(text->data() + start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto s = ffmpeg::progress_seconds(line)) seconds = *s;
    start = nl + 1;
  }
  return std::clamp(seconds / p.seconds, 0.0, 1.0);
}

// Kills every child still running and waits for each, so none outlives the
// stage and no file stays open in the work folder.
void stop_all(std::vector<Part>& parts) {
  for (auto& p : parts) {
    if (p.child && !p.done) core::kill(p.child);
  }
  for (auto& p : parts) {
    if (p.child && !p.done) core::wait(p.child);
    p.done = true;
  }
}

std::string failure_of(const fs::path& work, const Part& p, int code) {
  std::string text;
  if (auto bytes = read_file_bytes(log_file(work, p))) text = core::utf8_lossy(*bytes);
  std::string detail = ffmpeg::failure_detail(text);
  if (detail.empty()) detail = "código " + std::to_string(code);
  log_line("[FFMPEG] falló (cámara lenta, tramo " + std::to_string(p.index) +
           "): " + one_line(detail));
  return ffmpeg::failure_text(detail);
}

}  // namespace

std::vector<std::size_t> optical_segments(const std::vector<RenderSegment>& segments,
                                          const ffmpeg::ProbeInfo& probe,
                                          const ExportOptions& options) {
  std::vector<std::size_t> out;
  if (!options.optical_apart) return out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const RenderSegment& s = segments[i];
    if (!ffmpeg::motion_interpolated(options.slow_mode, s.velocidad)) continue;
    if (std::any_of(options.rife_outputs.begin(), options.rife_outputs.end(),
                    [&](const auto& r) { return r.first == i; })) {
      continue;
    }
    // A segment with (almost) nothing of the clip in it stays in the graph:
    // a process would make an empty file of it.
    if (!(ffmpeg::picture_seconds({s}, probe.duration) > 0.05)) continue;
    out.push_back(i);
  }
  return out;
}

Status optical_stage(const std::string& key, const fs::path& clip,
                     const std::vector<RenderSegment>& segments, const ffmpeg::ProbeInfo& probe,
                     ExportOptions& options, const fs::path& work_folder, double base,
                     double span) {
  std::vector<Part> parts;
  for (std::size_t i : optical_segments(segments, probe, options)) {
    const RenderSegment& s = segments[i];
    Part p;
    p.index = i;
    p.seconds = std::max(0.1, (s.b - s.a) / s.velocidad);
    p.name = "lento" + std::to_string(i);
    parts.push_back(std::move(p));
  }
  if (parts.empty()) return {};

  auto program = ffmpeg::ffmpeg_path();
  if (!program) return fail(std::string(ffmpeg::kMissingFfmpeg));
  if (jobs::job_cancel_requested(key)) return fail(std::string(ffmpeg::kCancelled));

  const std::size_t n = parts.size();
  const std::size_t at_once =
      std::min<std::size_t>(n, std::max(1u, std::thread::hardware_concurrency()));
  const auto started = steady_now();
  std::size_t next = 0, finished = 0;
  Status result;
  while (finished < n) {
    // Start children while a core is free.
    while (next < n && next - finished < at_once) {
      Part& p = parts[next++];
      const RenderSegment& s = segments[p.index];
      core::SpawnOptions spawn;
      spawn.program = *program;
      spawn.args = ffmpeg::optical_part_args(clip, s, probe, options.shape,
                                             path_to_utf8(picture_file(work_folder, p).filename()),
                                             path_to_utf8(progress_file(work_folder, p).filename()));
      spawn.cwd = work_folder;
      spawn.out = core::OutputMode::Discard;
      spawn.err = core::OutputMode::File;
      spawn.err_file = log_file(work_folder, p);
      auto child = core::spawn(spawn);
      if (!child) {
        result = fail("no se pudo abrir ffmpeg (" + child.error() + ")");
        break;
      }
      p.child = *child;
    }
    if (!result) break;
    for (std::size_t k = 0; k < next && result; ++k) {
      Part& p = parts[k];
      if (p.done) continue;
      auto code = core::poll(p.child);
      if (!code) continue;
      p.done = true;
      ++finished;
      if (*code != 0 && !jobs::job_cancel_requested(key)) {
        result = fail(failure_of(work_folder, p, *code));
      }
    }
    if (!result) break;
    if (jobs::job_cancel_requested(key)) {
      result = fail(std::string(ffmpeg::kCancelled));
      break;
    }
    double share = 0;
    for (const auto& p : parts) share += part_fraction(work_folder, p);
    jobs::job_progress(key,
                       "Cámara lenta (interpolación) " + std::to_string(finished) + "/" +
                           std::to_string(n),
                       base + span * share / static_cast<double>(n));
    if (finished < n) sleep_for(std::chrono::milliseconds(50));
  }
  stop_all(parts);
  if (!result) {
    // The failing child's log stays for the clean-up of the work folder.
    for (const auto& p : parts) {
      std::error_code ec;
      fs::remove(picture_file(work_folder, p), ec);
      fs::remove(progress_file(work_folder, p), ec);
    }
    return result;
  }
  for (const auto& p : parts) {
    options.optical_outputs.emplace_back(p.index, picture_file(work_folder, p));
    std::error_code ec;
    fs::remove(progress_file(work_folder, p), ec);
    fs::remove(log_file(work_folder, p), ec);
  }
  const double seconds =
      std::chrono::duration<double>(steady_now() - started).count();
  char line[160];
  std::snprintf(line, sizeof line, "[EXPORTAR] cámara lenta: %zu tramos, %zu a la vez, en %.1f s",
                n, at_once, seconds);
  log_line(line);
  return {};
}

void optical_stage_remove(ExportOptions& options) {
  for (const auto& [index, file] : options.optical_outputs) {
    std::error_code ec;
    fs::remove(file, ec);
  }
  options.optical_outputs.clear();
}

}  // namespace tlv::exporting
