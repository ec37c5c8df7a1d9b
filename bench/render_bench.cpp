// Benchmark driver for rendering one clip: runs render_clip on a clip with
// vertical crop, signature and watermark, and prints the wall time.
//   bench_render --clip FILE --out FILE --program DIR --segments A:B:V[,A:B:V...]
//                [--slow no|mezcla|optico|ia] [--signature 0|1] [--watermark 0|1]
//                [--optical-apart 0|1]
// DIR becomes the program's folder (settings, work folder, log). Not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "base/settings.h"
#include "exporting/exporting.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "jobs/jobs.h"

namespace fs = std::filesystem;
using namespace tlv;

namespace {

std::vector<exporting::RenderSegment> parse_segments(const std::string& text) {
  std::vector<exporting::RenderSegment> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    double a = 0, b = 0, v = 1;
    if (std::sscanf(text.substr(at, end - at).c_str(), "%lf:%lf:%lf", &a, &b, &v) == 3)
      out.push_back({a, b, v});
    at = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string clip, out, program, segments, slow = "no", signature = "1", watermark = "1",
              optical_apart = "1";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--clip") clip = value;
    if (key == "--out") out = value;
    if (key == "--program") program = value;
    if (key == "--segments") segments = value;
    if (key == "--slow") slow = value;
    if (key == "--signature") signature = value;
    if (key == "--watermark") watermark = value;
    if (key == "--optical-apart") optical_apart = value;
  }
  if (clip.empty() || out.empty() || program.empty() || segments.empty()) {
    std::fprintf(stderr, "usage: bench_render --clip F --out F --program DIR --segments A:B:V\n");
    return 2;
  }
  fs::create_directories(path_from_utf8(program));
  set_exe_dir_for_tests(path_from_utf8(program));
  (void)setting_set("general", "firma", "Quimbo 100%");

  exporting::ExportOptions o;
  o.shape = exporting::ExportShape::recorte;
  o.nvenc = false;
  o.signature_on = signature != "0";
  o.watermark_on = watermark != "0";
  // 0: the motion interpolation stays inside the render's one graph, as it
  // was before the slow parts were made apart (for the comparison only).
  o.optical_apart = optical_apart != "0";
  o.slow_mode = slow == "mezcla"   ? exporting::SlowFrameMode::mezcla
                : slow == "optico" ? exporting::SlowFrameMode::optico
                : slow == "ia"     ? exporting::SlowFrameMode::ia
                                   : exporting::SlowFrameMode::no;
  const auto segs = parse_segments(segments);
  auto probe = ffmpeg::media_probe(path_from_utf8(clip), ffmpeg::kProbeLimit, {});
  if (!probe) {
    std::fprintf(stderr, "probe: %s\n", probe.error().c_str());
    return 1;
  }
  jobs::job_register("bench", "exportar", "bench", std::nullopt);
  auto start = std::chrono::steady_clock::now();
  fs::path work = exporting::work_folder_prepare("bench", o);
  if (o.signature_on != (signature != "0") || o.watermark_on != (watermark != "0"))
    std::fprintf(stderr, "work folder switched the signature or watermark off\n");
  auto r = exporting::render_clip("bench", path_from_utf8(clip), path_from_utf8(out), segs, *probe,
                                  o, work, 0, 100);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "render: %s\n", r.error().c_str());
    return 1;
  }
  std::printf("%.2f\n", s);
  return 0;
}
