// Benchmark of the uploads of a finished video against the fake peer process
// on 127.0.0.1 (started by bench/run_publish_bench.sh, which sets the test
// hooks): one run per process, so each peak is its own.
//   bench_publish --root DIR --video FILE --mode youtube|tiktok|held
// youtube and tiktok run the real publish job body (token refresh,
// announcement, the file streamed from the disk); held sends the same bytes
// to the same address from a copy of the whole file in memory, as a request
// with the body in one block does. Prints one line:
//   mode seconds MiB/s idle_kib peak_kib
// Not a test: bench/run_publish_bench.sh collects the figures.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/folders.h"
#include "jobs/jobs.h"
#include "net/net.h"
#include "publish/internal.h"
#include "os/protect.h"
#include "os/system.h"

using Clock = std::chrono::steady_clock;

namespace {

// A line of /proc/self/status in KiB, or -1.
long status_kib(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size()));
  }
  return -1;
}

// Starts the peak over from the memory in use now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  std::string root_text, video_text, mode;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--root") root_text = argv[i + 1];
    if (arg == "--video") video_text = argv[i + 1];
    if (arg == "--mode") mode = argv[i + 1];
  }
  if (root_text.empty() || video_text.empty() || mode.empty())
    return std::fprintf(stderr, "uso: bench_publish --root DIR --video FILE --mode M\n"), 2;
  const std::filesystem::path root = tlv::path_from_utf8(root_text);
  const std::filesystem::path video = tlv::path_from_utf8(video_text);
  std::filesystem::create_directories(root / "data");
  std::filesystem::create_directories(root / "salida");
  tlv::os::env_set("TLV_OUT", tlv::path_to_utf8(root / "salida"));
  tlv::set_exe_dir_for_tests(root);
  tlv::os::set_protect_key_dir_for_tests(root / "clave");
  std::ofstream(root / "data" / "tolvana.ini")
      << "[youtube]\nclient_id = id-bench\nclient_secret = s-bench\n"
         "[tiktok]\nclient_key = ck-bench\nclient_secret = s-bench\n";
  const std::string network = mode == "tiktok" ? "tiktok" : "youtube";
  if (!tlv::publish::network_token_save(network, "rt-bench", tlv::Json::object()))
    return std::fprintf(stderr, "no se guardó la cuenta\n"), 1;
  const std::uint64_t size = std::filesystem::file_size(video);

  tlv::jobs::job_register("pub:bench", "publicar", "bench", std::nullopt);
  reset_peak();
  const long idle = status_kib("VmRSS:");
  const auto start = Clock::now();
  if (mode == "held") {
    auto bytes = tlv::read_file_bytes(video);
    if (!bytes) return std::fprintf(stderr, "%s\n", bytes.error().c_str()), 1;
    auto up = tlv::net::http_request(
        "PUT", "https://www.googleapis.com/upload/youtube/v3/videos?upload_id=bench",
        {"Content-Type: video/mp4"}, *bytes, 600'000, tlv::net::progress_continue, {});
    if (!up || up->status != 200) return std::fprintf(stderr, "la subida falló\n"), 1;
  } else {
    tlv::publish::PublishJob request;
    request.red = network;
    request.archivo = video;
    request.titulo = "bench";
    auto outcome = tlv::publish::publish_upload(request, "pub:bench");
    if (!outcome.ok) return std::fprintf(stderr, "%s\n", outcome.error.c_str()), 1;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = status_kib("VmHWM:");
  std::printf("%s %.3f %.1f %ld %ld\n", mode.c_str(), seconds,
              static_cast<double>(size) / 1048576.0 / seconds, idle, peak);
  return 0;
}
