// Benchmark of the "director" job against its floor: rendering the same cuts
// one by one as plain exports would (same options, same effects), without
// joining, mixing, cover or texts. Both run alternately in one process.
//   bench_director_render --clips ROOT --program DIR [--runs N]
// The clips folder holds three kill clips (the script makes them); the
// recipe takes one kill of each with an effect sound and a visual. Not a test.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "catalog/catalog.h"
#include "common/json.h"
#include "director/internal.h"
#include "exporting/exporting.h"
#include "exporting/jobs.h"
#include "exporting/outputs.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/graph.h"
#include "jobs/jobs.h"
#include "os/system.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since_s(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const tlv::Json& recipe() {
  static const tlv::Json value = tlv::Json::parse(R"({
    "cantidad": 3, "periodo": "todo", "formato": "vertical",
    "efectos": [{"cuando": "baja", "sonidos": ["explosion"], "visuales": ["zoom"]}]})");
  return value;
}

// Each cut of the plan exported alone: rendered with the clip's own sound
// choices and the cut's effects, then its cover and texts file, as the
// export job leaves them: the render writes the cover as its second output,
// and only when it left none is the cover grabbed from the finished cut.
double cuts_one_by_one(const std::string& key) {
  const tlv::director::PlanResult plan = tlv::director::director_plan(recipe());
  tlv::ffmpeg::ExportOptions base = tlv::exporting::export_options_load("vertical");
  const fs::path work = tlv::exporting::work_folder_prepare(key, base);
  base.silent_track = true;
  const auto start = Clock::now();
  std::size_t i = 0;
  for (const auto& segment : plan.segments) {
    const auto& clip = plan.clips[segment.clip];
    auto probe = tlv::ffmpeg::media_probe(clip.path, tlv::ffmpeg::kProbeLimit, {});
    if (!probe) return -1;
    tlv::ffmpeg::ExportOptions options = tlv::exporting::clip_render_options(base, tlv::exporting::clip_to_render(clip));
    options.effects = tlv::director::part_effects(segment);
    const fs::path out = work / ("corte_" + std::to_string(i++) + ".mp4");
    options.cover_second =
        tlv::exporting::cover_time(segment.timeline.tramos, segment.timeline.portada);
    if (!tlv::exporting::render_clip(key, clip.path, out, segment.timeline.tramos, *probe, options,
                                     work, 0, 100)) {
      return -1;
    }
    const fs::path cover = tlv::exporting::companion_path(out, "jpg");
    std::error_code moved;
    fs::rename(work / tlv::ffmpeg::kRenderCoverFile, cover, moved);
    if (moved && !tlv::exporting::cover_frame(out, *options.cover_second, cover)) return -1;
    // The program's own steps, each one checked: a bench that timed a
    // failed write would time less work than the program does.
    if (!tlv::exporting::export_texts_write(tlv::exporting::companion_path(out, "txt"),
                                            tlv::catalog::clip_network_texts(clip),
                                            "vertical")) {
      return -1;
    }
  }
  const double seconds = since_s(start);
  std::error_code ec;
  fs::remove_all(work, ec);
  return seconds;
}

// One job; with `stages` each stage the job showed and when it began.
double director_once(const std::string& key, bool stages = false) {
  tlv::jobs::job_register(key, tlv::jobs::kKindDirector, "bench", std::nullopt);
  const auto start = Clock::now();
  std::atomic<bool> done{false};
  std::vector<std::pair<double, std::string>> seen;
  std::thread watcher([&] {
    while (stages && !done) {
      auto record = tlv::jobs::job_record(key);
      if (record && (seen.empty() || seen.back().second != record->etapa)) {
        seen.emplace_back(since_s(start), record->etapa);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  tlv::jobs::JobOutcome outcome = tlv::director::director_create(key, recipe());
  const double seconds = since_s(start);
  done = true;
  watcher.join();
  for (const auto& [at, stage] : seen) std::printf("  %6.2f s  %s\n", at, stage.c_str());
  if (stages) std::printf("  %6.2f s  end\n", seconds);
  tlv::jobs::job_finish(key, outcome);
  if (!outcome.ok) {
    std::fprintf(stderr, "director: %s\n", outcome.error.c_str());
    return -1;
  }
  std::error_code ec;
  fs::remove(tlv::path_from_utf8(*outcome.salida), ec);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root, program;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--clips") root = tlv::path_from_utf8(argv[i + 1]);
    if (key == "--program") program = tlv::path_from_utf8(argv[i + 1]);
    if (key == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
  }
  if (root.empty() || program.empty()) {
    std::fprintf(stderr, "usage: bench_director_render --clips ROOT --program DIR [--runs N]\n");
    return 2;
  }
  tlv::set_exe_dir_for_tests(program);
  tlv::os::env_set("TLV_CLIPS", tlv::path_to_utf8(root));
  tlv::os::env_set("TLV_OUT", tlv::path_to_utf8(program / "salida"));
  // The first run makes the flash caches and the effect sound: not timed.
  if (director_once("director:calentar") < 0) return 1;
  std::printf("stages of one job:\n");
  if (director_once("director:etapas", true) < 0) return 1;
  std::vector<double> director, cuts;
  for (int i = 0; i < runs; ++i) {
    director.push_back(director_once("director:bench"));
    cuts.push_back(cuts_one_by_one("exportar:bench"));
  }
  const double a = median_of(director), b = median_of(cuts);
  std::printf(
      "medians of %d alternating runs: director %.2f s, the same cuts one by one %.2f s, "
      "ratio %.3f\n",
      runs, a, b, a / b);
  return 0;
}
