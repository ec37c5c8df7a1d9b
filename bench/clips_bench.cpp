// Benchmark of the clip catalogue: listing speed over a large generated
// clips folder, and flash detection speed and memory on one long clip.
//   bench_clips --clips ROOT [--day DAY] [--runs N] [--video CLIP.mp4]
// Not a test: it prints figures for bench/README.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "clips/clips.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Peak resident memory of this process in KiB (Linux), or -1.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path clips, video;
  std::string day;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--clips") clips = tlv::path_from_utf8(argv[i + 1]);
    if (key == "--day") day = argv[i + 1];
    if (key == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
    if (key == "--video") video = tlv::path_from_utf8(argv[i + 1]);
  }
  // The data folder (flash caches) goes to a scratch folder, never beside the build.
  fs::path scratch = fs::temp_directory_path() / "tlv_bench_clips";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  tlv::set_exe_dir_for_tests(scratch);

  if (!clips.empty()) {
    std::vector<std::string> days;
    std::size_t all = 0, one = 0;
    double t_days = median_ms(runs, [&] { days = tlv::clips::day_list(clips); });
    if (day.empty() && !days.empty()) day = days[days.size() / 2];
    double t_all =
        median_ms(runs, [&] { all = tlv::clips::clip_list(clips, std::nullopt).size(); });
    double t_one = median_ms(runs, [&] { one = tlv::clips::clip_list(clips, day).size(); });
    double t_stats = median_ms(runs, [&] { tlv::clips::clip_stats_load(clips); });
    std::printf("day_list: %zu days, %.2f ms\n", days.size(), t_days);
    std::printf("clip_stats_load: %.1f ms\n", t_stats);
    std::printf("clip_list(all): %zu clips, %.1f ms, %.1f us per clip\n", all, t_all,
                all ? t_all * 1000.0 / static_cast<double>(all) : 0.0);
    std::printf("clip_list(%s): %zu clips, %.1f ms\n", day.c_str(), one, t_one);
  }

  if (!video.empty()) {
    tlv::clips::ClipRecord clip;
    clip.id = "2026-01-01/Bajas/bench.mp4";
    clip.path = video;
    clip.size = fs::file_size(video);
    long before = peak_rss_kib();
    auto start = Clock::now();
    auto flashes = tlv::clips::kill_flashes_detect(clip, {});
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long after = peak_rss_kib();
    if (!flashes) {
      std::printf("flash detection failed (is ffmpeg on PATH?)\n");
      return 1;
    }
    std::printf("flash detection: %zu flashes, %.2f s wall, peak RSS %ld KiB (before %ld KiB)\n",
                flashes->size(), seconds, after, before);
  }
  fs::remove_all(scratch);
  return 0;
}
