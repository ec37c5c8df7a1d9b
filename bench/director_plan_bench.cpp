// Benchmark of the director's plan over a generated clips folder, side by
// side with its floor: listing the catalogue, which every plan must do.
//   bench_director_plan --clips ROOT --program DIR --prepare
//   bench_director_plan --clips ROOT --program DIR [--runs N]
// The first form writes, for every clip, a valid flash cache and a cached AI
// analysis into DIR/data, and a library song with its energy sidecar: every
// cache a warm plan reads is present. The second times the first plan of a
// fresh process (cold when the script evicted the file cache before), then
// alternates the listing and the plan N times and prints both medians. Not a
// test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "clips/clips.h"
#include "common/json.h"
#include "director/internal.h"
#include "os/system.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A recipe that touches every step: the best 20 of the whole catalogue with
// two rules, slow motion and a song chosen by genre.
const tlv::Json& recipe() {
  static const tlv::Json value = tlv::Json::parse(R"({
    "cantidad": 20, "orden": "mejores", "periodo": "todo",
    "efectos": [{"cuando": "headshot", "sonidos": ["golpe"], "visuales": ["zoom"]},
                {"cuando": "baja", "sonidos": ["explosion"], "visuales": ["destello"]}],
    "musica": {"genero": "rock pesado"}})");
  return value;
}

void prepare(const fs::path& root) {
  std::vector<tlv::clips::ClipRecord> records = tlv::clips::clip_list(root, std::nullopt);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& clip = records[i];
    tlv::Json flashes{{"v", 1}, {"bytes", clip.size}, {"destellos", {1.9, 3.9}}};
    (void)tlv::json_write_atomic(tlv::clips::flash_cache_path(clip.id), flashes);
    tlv::Json analysis{{"_duracion", 9.0},
                       {"puntuacion", static_cast<int>(40 + i % 50)},
                       {"impactos", {{{"segundo", 2.0}, {"tipo", "baja"}}}}};
    (void)tlv::json_write_atomic(tlv::clips::ai_cache_path(clip.id), analysis);
  }
  const fs::path library = tlv::data_dir() / "musica";
  (void)tlv::write_file_atomic(library / "rock.mp3", "ID3");
  (void)tlv::write_file_atomic(library / "rock.genero", R"({"genero": "rock pesado"})");
  (void)tlv::write_file_atomic(library / "rock.energia", R"({"drop": 12.0, "dur": 180.0})");
  std::printf("prepared %zu clips\n", records.size());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root, program;
  int runs = 21;
  bool prepare_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--prepare") prepare_only = true;
    if (i + 1 >= argc) continue;
    if (key == "--clips") root = tlv::path_from_utf8(argv[i + 1]);
    if (key == "--program") program = tlv::path_from_utf8(argv[i + 1]);
    if (key == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
  }
  if (root.empty() || program.empty()) {
    std::fprintf(stderr, "usage: bench_director_plan --clips ROOT --program DIR [--prepare]\n");
    return 2;
  }
  tlv::set_exe_dir_for_tests(program);
  tlv::os::env_set("TLV_CLIPS", tlv::path_to_utf8(root));
  if (prepare_only) {
    prepare(root);
    return 0;
  }

  auto start = Clock::now();
  tlv::director::PlanResult cold = tlv::director::director_plan(recipe());
  const double cold_ms = since_ms(start);

  std::vector<double> listing, plan;
  std::size_t clips = 0;
  for (int i = 0; i < runs; ++i) {
    start = Clock::now();
    clips = tlv::clips::clip_list(root, std::nullopt).size();
    listing.push_back(since_ms(start));
    start = Clock::now();
    tlv::director::PlanResult warm = tlv::director::director_plan(recipe());
    plan.push_back(since_ms(start));
  }
  std::printf("%zu clips, %zu kills chosen, %zu cuts, %.1f s\n", clips, cold.plan["bajas"].size(),
              cold.segments.size(), cold.plan["duracion"].get<double>());
  std::printf("cold plan (first of the process): %.1f ms\n", cold_ms);
  std::printf(
      "warm medians of %d alternating runs: listing %.2f ms, plan %.2f ms "
      "(%.2f ms above the listing, %.2f us per clip)\n",
      runs, median_of(listing), median_of(plan), median_of(plan) - median_of(listing),
      median_of(plan) * 1000.0 / std::max<double>(1, static_cast<double>(clips)));
  return 0;
}
