// Benchmark of the free-music search against fake Openverse and Jamendo
// services over TLS on 127.0.0.1 (in this process, through the test seam),
// both answering 20 results at once. Side by side, alternating, medians:
//   - a search that asks both (cache emptied before each run) against the
//     floor: the two bare HTTPS requests on two threads, bodies parsed;
//   - a warm cache hit against the floor: copying the stored reply.
//   bench_music [RUNS]
// Not a test: it prints figures for bench/README.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "fake_server.h"
#include "music/internal.h"
#include "net/net.h"

using Clock = std::chrono::steady_clock;
using tlv::Json;

namespace {

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes its vector by value, so sorting leaves the caller's samples in run order. With an even
// count it returns the upper of the two middle values, and it needs at least one sample: 31 runs
// give index 15.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Twenty results with distinct ids, titles, addresses and durations, so no two entries are equal.
// The licence alternates: even i gives cc0, odd i gives by, ten of each.
Json openverse_page() {
  Json results = Json::array();
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    results.push_back(Json{{"id", "ov" + n}, {"title", "Pista " + n}, {"creator", "Autora " + n},
                           {"url", "https://cdn.test/" + n + ".mp3"}, {"duration", 95000 + i},
                           {"license", i % 2 ? "by" : "cc0"}, {"license_version", "4.0"},
                           {"foreign_landing_url", "https://pagina.test/" + n},
                           {"provider", "freesound"}, {"genres", {"rock", "metal"}},
                           {"tags", {{{"name", "Rock"}}, {{"name", "Epic"}}}}});
  }
  return Json{{"result_count", 20}, {"results", results}};
}

// Same count as the Openverse page, but in Jamendo's own shape: ids are numbers from 1000 to 1019,
// and every track has the same duration, licence and tags.
Json jamendo_page() {
  Json results = Json::array();
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    results.push_back(Json{
        {"id", 1000 + i}, {"name", "Tema " + n}, {"artist_name", "Banda " + n}, {"duration", 120},
        {"audio", "https://stream.test/" + n}, {"audiodownload", "https://dl.test/" + n + ".mp3"},
        {"shareurl", "https://jamendo.test/" + n},
        {"license_ccurl", "http://creativecommons.org/licenses/by-nc-sa/3.0/"},
        {"musicinfo",
         {{"vocalinstrumental", "instrumental"},
          {"speed", "high"},
          {"tags", {{"genres", {"rock"}}, {"instruments", {"guitar"}}, {"vartags", {"epic"}}}}}}});
  }
  return Json{{"headers", {{"status", "success"}}}, {"results", results}};
}

}  // namespace

int main(int argc, char** argv) {
  // At least three runs are made. Text that is not a number reads as 0 through atoi and so also
  // gives 3; without an argument it is 31.
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;
  // The random part of the name keeps two benchmarks running at once out of each other's folder,
  // which is deleted at the end.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("tlv_bench_musica_" + tlv::random_id());
  // Set before the first music call, so settings and data come from the scratch folder. The client
  // id written below is the same "bench" that the floor passes to jamendo_url, and both AI
  // switches are set to no.
  tlv::set_exe_dir_for_tests(root);
  (void)tlv::write_file_atomic(root / "data" / "tolvana.ini",
                               "[musica]\njamendo_client_id = bench\n[ia]\nusar_gemini = no\n"
                               "usar_cloudflare = no\n");

  tlv::fakes::FakeServer openverse({.tls = tlv::fakes::Tls::Valid, .names = {"api.openverse.org"}});
  tlv::fakes::FakeServer jamendo({.tls = tlv::fakes::Tls::Valid, .names = {"api.jamendo.com"}});
  // The bodies are turned into text once, here, so building them never counts in a timed request.
  openverse.on("GET", "/v1/audio/", tlv::fakes::Reply{.body = openverse_page().dump()});
  jamendo.on("GET", "/v3.0/tracks/", tlv::fakes::Reply{.body = jamendo_page().dump()});
  // Declared after both servers because it holds pointers to them: locals are destroyed in reverse
  // order, so the hooks go first.
  tlv::fakes::TestHooks hooks({{"api.openverse.org", &openverse}, {"api.jamendo.com", &jamendo}});

  // The plan and both addresses are worked out once, outside the clock, so the floor times only
  // the requests and the parsing of their bodies.
  const Json plan = tlv::music::music_local_plan("rock pesado rápido sin voz");
  const std::string ov_url = tlv::music::openverse_url(plan);
  const std::string jm_url = tlv::music::jamendo_url(plan, "bench");
  // Openverse runs on a second thread and Jamendo on the calling one, so the time is near that of
  // the slower request, not the sum. The result is false when either body does not parse.
  auto floor_search = [&] {
    std::optional<Json> a, b;
    std::thread t([&] { a = tlv::json_parse(tlv::net::http_request_buffered("GET", ov_url, {}, "", 15'000)->body); });
    b = tlv::json_parse(tlv::net::http_request_buffered("GET", jm_url, {}, "", 15'000)->body);
    // The join must come before a is read, since the other thread writes it.
    t.join();
    return a && b;
  };

  std::vector<double> ours, floor;
  std::size_t found = 0;
  for (int i = 0; i < runs; ++i) {
    // Emptied before the clock starts; without this, every run after the first would time a cache
    // hit instead of a search.
    tlv::music::music_search_cache_clear_for_tests();
    auto start = Clock::now();
    const Json reply = tlv::music::music_search("rock pesado rápido sin voz", false);
    ours.push_back(micros_since(start));
    found = reply["resultados"].size();
    start = Clock::now();
    if (!floor_search()) return std::fprintf(stderr, "floor request failed\n"), 1;
    floor.push_back(micros_since(start));
  }
  std::printf("search, both sources at once (%d runs, %zu results)\n", runs, found);
  std::printf("  music_search, cold cache        median %8.2f ms\n", median(ours) / 1000);
  std::printf("  two bare requests, parsed       median %8.2f ms\n", median(floor) / 1000);

  // Nothing has cleared the cache since the last search of the loop above, so its reply is still
  // there to be read.
  const Json stored = tlv::music::music_search("rock pesado rápido sin voz", false);
  std::vector<double> hit, copy;
  // Hits are far shorter than searches, so many more are sampled: 31 runs give 3100.
  const int hits = runs * 100;
  std::size_t sink = 0;
  for (int i = 0; i < hits; ++i) {
    auto start = Clock::now();
    // Capitals and outer spaces differ from the stored query, so the work of matching both
    // spellings to one entry is part of the time.
    const Json reply = tlv::music::music_search("  ROCK pesado rápido sin voz ", false);
    hit.push_back(micros_since(start));
    // The sizes feed a sum that is printed at the end, which keeps both replies in use.
    sink += reply.size();
    start = Clock::now();
    const Json again = stored;
    copy.push_back(micros_since(start));
    sink += again.size();
  }
  std::printf("cache hit (%d runs)\n", hits);
  std::printf("  music_search, warm cache        median %8.1f us\n", median(hit));
  std::printf("  copy of the stored reply        median %8.1f us\n", median(copy));
  // The floor alone adds one request per run to each service. Counts that grow with the 100-fold
  // hit loop would mean that the hits were really searches.
  std::printf("requests served: Openverse %zu, Jamendo %zu (%zu)\n", openverse.received().size(),
              jamendo.received().size(), sink % 2);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
