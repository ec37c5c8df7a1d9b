// Motion interpolation of the slow segments, before the render. ffmpeg's
// minterpolate works on one thread, so inside the render's one graph it held
// the whole export to about one core; here each slow segment is made by its
// own ffmpeg, and a long one in several chunks, each by its own ffmpeg, so
// that the chunks of all segments fill the cores. Each chunk's frames are the
// ones the segment's single process would make (it reads the frames around
// its stretch for the motion search and cuts them away), written losslessly
// into the work folder. The render then takes those files in place of its
// inline interpolation, so the signature, watermark, sound and encoder stay
// one final encode.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "common/clock.h"
#include "common/utf8.h"
#include "exporting/exporting.h"
#include "ffmpeg/graph.h"
#include "ffmpeg/run.h"
#include "ffmpeg/stretch.h"
#include "jobs/jobs.h"
#include "os/process.h"

namespace tlv::exporting {
namespace fs = std::filesystem;

namespace {

// One ffmpeg: a whole slow segment, or one chunk of it.
struct Piece {
  std::size_t index = 0;  // in the segment list
  std::size_t part = 0;   // in the stage's list of slow segments
  ffmpeg::OpticalChunk chunk;
  bool whole = true;     // the segment in one piece
  double frames = 1;     // how many frames it writes, about
  std::string name;      // "lento{index}", or "lento{index}_{chunk}": the stem of its files
  os::ChildHandle child;
  bool done = false;
  SteadyTime started{}, ended{};  // of its child
};

fs::path picture_file(const fs::path& work, const Piece& p) { return work / (p.name + ".mkv"); }
fs::path log_file(const fs::path& work, const Piece& p) { return work / (p.name + ".log"); }
fs::path progress_file(const fs::path& work, const Piece& p) {
  return work / (p.name + ".progreso");
}

// The last frame count a child reported, as a share of its frames.
double piece_fraction(const fs::path& work, const Piece& p) {
  if (p.done) return 1;
  if (!p.child) return 0;
  auto text = read_file_bytes(progress_file(work, p));
  if (!text) return 0;
  double frames = 0;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t nl = text->find('\n', start);
    if (nl == std::string::npos) break;  // a line still being written
    std::string_view line(text->data() + start, nl - start);
    if (line.starts_with("frame=")) {
      double n = 0;
      if (std::sscanf(std::string(line.substr(6)).c_str(), "%lf", &n) == 1) frames = n;
    }
    start = nl + 1;
  }
  return std::clamp(frames / p.frames, 0.0, 1.0);
}

// Kills every child still running and waits for each, so none outlives the
// stage and no file stays open in the work folder.
void stop_all(std::vector<Piece>& pieces) {
  for (auto& p : pieces) {
    if (p.child && !p.done) os::kill(p.child);
  }
  for (auto& p : pieces) {
    if (p.child && !p.done) os::wait(p.child);
    p.done = true;
  }
}

std::string failure_of(const fs::path& work, const Piece& p, int code) {
  std::string text;
  if (auto bytes = read_file_bytes(log_file(work, p))) text = utf8_lossy(*bytes);
  std::string detail = ffmpeg::failure_detail(text);
  if (detail.empty()) detail = "código " + std::to_string(code);
  log_line("[FFMPEG] falló (cámara lenta, tramo " + std::to_string(p.index) +
           "): " + one_line(detail));
  // Told while the pieces written so far still fill the disk.
  if (auto full = work_disk_full(work)) return *full;
  // The same reading of ffmpeg's log as every other run's.
  return ffmpeg::run_failure_text(text, code, os::end_signal(p.child));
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
                     const std::vector<RenderSegment>& segments,
                     const std::vector<ffmpeg::SegmentSeam>& seams, const ffmpeg::ProbeInfo& probe,
                     ExportOptions& options, const fs::path& work_folder, double base,
                     double span) {
  const std::vector<std::size_t> slow = optical_segments(segments, probe, options);
  if (slow.empty()) return {};
  // The clip's frames a part reads per frame it makes: its speed times the
  // clip's rate over 60 (the rate taken as 60 where the probe does not know).
  const std::optional<double> gap = ffmpeg::known_frame_gap(probe.frame_gap);
  const double rate = gap ? 1 / *gap : 60.0;
  std::vector<double> part_frames, part_reads;
  for (std::size_t i : slow) {
    part_frames.push_back(std::max(1.0, 60 * ffmpeg::picture_seconds({segments[i]}, probe.duration)));
    part_reads.push_back(segments[i].velocidad * rate / 60);
  }
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Chunks are placed by the segment's length; with the clip's length
  // unknown, a segment past its end could leave a chunk with no frame.
  const bool length_known = std::isfinite(probe.duration) && probe.duration > 0;
  const std::vector<ffmpeg::OpticalPlanChunk> plan =
      ffmpeg::optical_chunk_plan(part_frames, length_known ? cores : 1, part_reads);
  std::vector<Piece> pieces;
  std::vector<std::size_t> chunk_of_part(slow.size(), 0);
  for (const ffmpeg::OpticalPlanChunk& c : plan) {
    Piece p;
    p.index = slow[c.part];
    p.part = c.part;
    p.whole = c.whole;
    p.chunk = c.chunk;
    p.frames = c.frames;
    const std::size_t j = chunk_of_part[c.part]++;
    p.name = "lento" + std::to_string(p.index) + (p.whole ? "" : "_" + std::to_string(j));
    pieces.push_back(std::move(p));
  }
  // Costliest first: the short chunks fill the cores that the long ones
  // leave free towards the end.
  const std::vector<std::size_t> order = ffmpeg::optical_start_order(plan);

  auto program = ffmpeg::ffmpeg_path();
  if (!program) return fail(std::string(ffmpeg::kMissingFfmpeg));
  if (jobs::job_cancel_requested(key)) return fail(std::string(ffmpeg::kCancelled));

  const std::size_t n = pieces.size();
  const std::size_t at_once = std::min<std::size_t>(n, cores);
  const auto started = steady_now();
  std::size_t next = 0, finished = 0;
  Status result;
  while (finished < n) {
    // Start children while a core is free.
    while (next < n && next - finished < at_once) {
      Piece& p = pieces[order[next++]];
      const RenderSegment& s = segments[p.index];
      const std::string picture = path_to_utf8(picture_file(work_folder, p).filename());
      const std::string progress = path_to_utf8(progress_file(work_folder, p).filename());
      os::SpawnOptions spawn;
      spawn.program = *program;
      // After normal speed the render puts a frame of the clip first; this
      // process catches the stretch's next frames up with the line.
      const std::optional<ffmpeg::FromNormal> from_normal =
          p.index < seams.size() ? seams[p.index].from_normal : std::nullopt;
      spawn.args = p.whole ? ffmpeg::optical_part_args(clip, s, probe, options.shape, picture,
                                                       progress, from_normal)
                           : ffmpeg::optical_chunk_args(clip, s, probe, options.shape, p.chunk,
                                                        picture, progress, from_normal);
      spawn.cwd = work_folder;
      spawn.out = os::OutputMode::Discard;
      spawn.err = os::OutputMode::File;
      spawn.err_file = log_file(work_folder, p);
      auto child = os::spawn(spawn);
      if (!child) {
        result = fail("no se pudo abrir ffmpeg (" + child.error() + ")");
        break;
      }
      p.child = *child;
      p.started = steady_now();
    }
    if (!result) break;
    for (std::size_t k = 0; k < next && result; ++k) {
      Piece& p = pieces[order[k]];
      if (p.done || !p.child) continue;
      auto code = os::poll(p.child);
      if (!code) continue;
      p.done = true;
      p.ended = steady_now();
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
    // Progress by frames made; the count shown is of whole slow segments.
    double made = 0, total = 0;
    std::vector<bool> part_done(slow.size(), true);
    for (const auto& p : pieces) {
      made += piece_fraction(work_folder, p) * p.frames;
      total += p.frames;
      if (!p.done) part_done[p.part] = false;
    }
    const auto parts_done =
        static_cast<std::size_t>(std::count(part_done.begin(), part_done.end(), true));
    jobs::job_progress(key,
                       "Cámara lenta (interpolación) " + std::to_string(parts_done) + "/" +
                           std::to_string(slow.size()),
                       base + span * made / total);
    if (finished < n) sleep_for(std::chrono::milliseconds(50));
  }
  stop_all(pieces);
  if (!result) {
    // The failing child's log stays for the clean-up of the work folder.
    for (const auto& p : pieces) {
      std::error_code ec;
      fs::remove(picture_file(work_folder, p), ec);
      fs::remove(progress_file(work_folder, p), ec);
    }
    return result;
  }
  // In segment order, and each segment's chunks in order: the graph joins
  // them as listed.
  for (const auto& p : pieces) {
    options.optical_outputs.emplace_back(p.index, picture_file(work_folder, p));
    std::error_code ec;
    fs::remove(progress_file(work_folder, p), ec);
    fs::remove(log_file(work_folder, p), ec);
  }
  const double seconds =
      std::chrono::duration<double>(steady_now() - started).count();
  // Core time the stage held without a child on it: what the division left
  // unused (as measured here, to the 50 ms of the polling).
  double busy = 0;
  for (const auto& p : pieces) busy += std::chrono::duration<double>(p.ended - p.started).count();
  const double idle = std::max(0.0, static_cast<double>(at_once) * seconds - busy);
  char line[240];
  std::snprintf(line, sizeof line,
                "[EXPORTAR] cámara lenta: %zu tramos en %zu partes, %zu a la vez, en %.1f s "
                "(núcleos sin trabajo %.1f s)",
                slow.size(), n, at_once, seconds, idle);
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
