// Benchmark of the whole clip list reply: records of every clip, the list
// entry of each (score, effective cut, microphone) and the ranking, as the
// clip list route does it, over a generated clips folder where a share of
// the clips carry a saved edit.
//   bench_clips_list --clips ROOT --program DIR --prepare PERCENT
//   bench_clips_list --clips ROOT --program DIR [--runs N]
// The first form saves edits for PERCENT % of the clips into DIR/data; the
// second times the first pass (cold when the script evicted the file cache
// before) and the median of N further passes (warm). Not a test.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "catalog/catalog.h"
#include "clips/clips.h"
#include "common/json.h"
#include "edit/edit.h"
#include "http/routes.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Pass {
  double list_ms = 0;
  double entries_ms = 0;
  double rank_ms = 0;
  std::size_t clips = 0;
  double total() const { return list_ms + entries_ms + rank_ms; }
};

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What GET "/api/clips" computes for all days (the reply's text aside).
Pass one_pass(const fs::path& root) {
  Pass pass;
  const tlv::clips::SlowMotionSettings settings = tlv::clips::slow_motion_defaults();
  auto start = Clock::now();
  std::vector<tlv::clips::ClipRecord> records = tlv::clips::clip_list(root, std::nullopt);
  pass.list_ms = since_ms(start);
  start = Clock::now();
  std::vector<tlv::Json> entries;
  entries.reserve(records.size());
  for (const auto& record : records)
    entries.push_back(tlv::catalog::clip_summary_json(record, settings));
  pass.entries_ms = since_ms(start);
  start = Clock::now();
  tlv::http::rank_summaries(entries);
  pass.rank_ms = since_ms(start);
  pass.clips = records.size();
  return pass;
}

// What GET "/api/clips" does now: entries from memory where their files are
// unchanged, and the reply text put together from them.
double memory_pass(const fs::path& root, const std::optional<std::string>& day,
                   std::size_t& bytes) {
  const tlv::clips::SlowMotionSettings s = tlv::clips::slow_motion_defaults();
  const auto start = Clock::now();
  bytes = tlv::http::clip_list_reply(tlv::catalog::clip_list_entries(root, day, s),
                                     tlv::path_to_utf8(root))
              .size();
  return since_ms(start);
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Three kinds of saved edit, in turn: one that follows the proposal, one of
// the user's own with slow parts and a song, and an older file without the
// two flags (the costliest to read: it is compared with two proposals).
void prepare(const fs::path& root, int percent) {
  const tlv::clips::SlowMotionSettings settings = tlv::clips::slow_motion_defaults();
  std::vector<tlv::clips::ClipRecord> records = tlv::clips::clip_list(root, std::nullopt);
  const std::size_t step = percent > 0 ? static_cast<std::size_t>(100 / percent) : 0;
  std::size_t saved = 0;
  for (std::size_t i = 0; step > 0 && i < records.size(); i += step) {
    const auto& clip = records[i];
    const double duration = tlv::clips::clip_list_duration(clip);
    const tlv::edit::EditRecord proposal = tlv::edit::auto_slow_windows(clip, duration, settings);
    tlv::Json pieces = tlv::Json::array();
    for (const auto& p : proposal.piezas) {
      pieces.push_back(tlv::Json{{"a", p.a}, {"b", p.b}, {"on", p.on}});
    }
    tlv::Json body;
    switch (saved % 3) {
      case 0:
        body = tlv::Json{{"piezas", pieces}, {"lentos", tlv::Json::array()}};
        break;
      case 1:
        body = tlv::Json::parse(R"({"piezas":[{"a":0,"b":2},{"a":2.5,"b":6}],
            "lentos":[{"a":1,"b":1.8,"evento":"Baja"},{"a":3,"b":4,"evento":""}],
            "musica":[{"archivo":"cancion.mp3","credito":"Autor, CC BY"}]})");
        break;
      default: {
        tlv::Json file = tlv::Json{
            {"v", 2}, {"clip", clip.id}, {"piezas", pieces}, {"lentos", tlv::Json::array()}};
        (void)tlv::json_write_atomic(tlv::edit::edit_path(clip.id), file);
        ++saved;
        continue;
      }
    }
    if (tlv::edit::edit_save(clip, body, duration, settings)) ++saved;
  }
  std::printf("saved edits: %zu of %zu clips\n", saved, records.size());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root, program;
  int runs = 5;
  int percent = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--clips") root = tlv::path_from_utf8(argv[i + 1]);
    if (key == "--program") program = tlv::path_from_utf8(argv[i + 1]);
    if (key == "--runs") runs = std::max(1, std::stoi(argv[i + 1]));
    if (key == "--prepare") percent = std::stoi(argv[i + 1]);
  }
  if (root.empty() || program.empty()) {
    std::fprintf(stderr, "usage: bench_clips_list --clips ROOT --program DIR [--prepare P]\n");
    return 2;
  }
  // The data folder (edits, flash caches) lives in the given program folder.
  tlv::set_exe_dir_for_tests(program);
  if (percent >= 0) {
    prepare(root, percent);
    return 0;
  }
  const Pass first = one_pass(root);
  std::vector<Pass> warm;
  for (int i = 0; i < runs; ++i) warm.push_back(one_pass(root));
  std::sort(warm.begin(), warm.end(),
            [](const Pass& x, const Pass& y) { return x.total() < y.total(); });
  const Pass& median = warm[warm.size() / 2];
  auto print = [](const char* name, const Pass& p) {
    std::printf(
        "%s: %zu clips, %.0f ms (records %.0f, entries %.0f, ranking %.1f), %.1f us per clip\n",
        name, p.clips, p.total(), p.list_ms, p.entries_ms, p.rank_ms,
        p.clips ? p.total() * 1000.0 / static_cast<double>(p.clips) : 0.0);
  };
  print("first pass", first);
  print("warm median", median);

  std::size_t bytes = 0;
  const double built = memory_pass(root, std::nullopt, bytes);
  std::vector<double> all, one_day;
  std::vector<std::string> days = tlv::clips::day_list(root);
  for (int i = 0; i < runs; ++i) {
    all.push_back(memory_pass(root, std::nullopt, bytes));
    if (!days.empty()) one_day.push_back(memory_pass(root, days.back(), bytes));
  }
  std::printf("from memory: first %.0f ms, warm median %.1f ms (%.1f us per clip), "
              "one day %.2f ms, reply %zu bytes\n",
              built, median_of(all), median_of(all) * 1000.0 / std::max<double>(1, first.clips),
              one_day.empty() ? 0.0 : median_of(one_day), bytes);
  return 0;
}
