// Kill-notification flashes: ffmpeg decodes a small crop of the picture's
// upper right area and each burst of saturated yellow-orange frames becomes
// one flash. Results are cached per clip while the file keeps its size.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "clips/clips.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "os/background.h"
#include "os/path_move.h"

namespace tlv::clips {
namespace {

constexpr int kStartLit = 41;     // lit pixels that start a flash
constexpr int kContinueLit = 10;  // lit pixels that keep it going
constexpr double kFps = 30.0;
constexpr std::size_t kPrescanLimit = 400;
// A decode of a long clip at full size takes minutes; a stuck ffmpeg must not
// hold the pre-scan for ever.
constexpr std::chrono::minutes kDetectTimeout{30};

std::atomic<bool> g_prescan_running{false};

void scan_frame(FlashScanner& scanner, const unsigned char* frame) {
  int lit = flash_lit_pixels(frame);
  if (!scanner.in_flash && lit >= kStartLit) {
    double t = std::round(static_cast<double>(scanner.frame) / kFps * 100.0) / 100.0;
    scanner.times.push_back(t);
    scanner.in_flash = true;
  } else {
    scanner.in_flash = scanner.in_flash && lit >= kContinueLit;
  }
  ++scanner.frame;
}

std::string filter_text() {
  return "fps=30,crop=iw*0.45:ih*0.30:iw*0.55:ih*0.05,scale=" + std::to_string(kFlashFrameWidth) +
         ":" + std::to_string(kFlashFrameHeight) + ":flags=area";
}

// Runs ffmpeg on the clip and scans its frames as they arrive. A cancel, the
// time limit, a kill or a failed decode gives none: only a whole scan counts.
std::optional<std::vector<double>> detect_with_ffmpeg(const std::filesystem::path& clip,
                                                      const ffmpeg::CancelHook& cancel) {
  const std::vector<std::string> args = {"-hide_banner",
                                         "-v",
                                         "error",
                                         "-hwaccel",
                                         "auto",
                                         "-i",
                                         path_to_utf8(clip),
                                         "-an",
                                         "-vf",
                                         filter_text(),
                                         "-pix_fmt",
                                         "rgb24",
                                         "-f",
                                         "rawvideo",
                                         "-"};
  FlashScanner scanner;
  auto code = ffmpeg::streamed_run(
      ffmpeg::Tool::ffmpeg, args,
      [&](std::string_view chunk) { flash_scan_feed(scanner, chunk); }, kDetectTimeout, cancel);
  if (!code || *code != 0) return std::nullopt;
  return std::move(scanner.times);
}

// Clears the pre-scan flag however the pre-scan ends.
struct PrescanFlagGuard {
  ~PrescanFlagGuard() { g_prescan_running.store(false); }
};

}  // namespace

int flash_lit_pixels(const unsigned char* frame) {
  int lit = 0;
  for (std::size_t i = 0; i < kFlashFrameBytes; i += 3) {
    unsigned char r = frame[i], g = frame[i + 1], b = frame[i + 2];
    lit += (r >= 201 && g >= 151 && g <= 224 && b < 70) ? 1 : 0;
  }
  return lit;
}

void flash_scan_feed(FlashScanner& scanner, std::string_view bytes) {
  auto data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t size = bytes.size();
  std::size_t pos = 0;
  if (!scanner.partial.empty()) {
    std::size_t need = kFlashFrameBytes - scanner.partial.size();
    std::size_t take = std::min(need, size);
    scanner.partial.append(bytes.substr(0, take));
    pos = take;
    if (scanner.partial.size() < kFlashFrameBytes) return;
    scan_frame(scanner, reinterpret_cast<const unsigned char*>(scanner.partial.data()));
    scanner.partial.clear();
  }
  while (size - pos >= kFlashFrameBytes) {
    scan_frame(scanner, data + pos);
    pos += kFlashFrameBytes;
  }
  if (pos < size) {
    scanner.partial.reserve(kFlashFrameBytes);
    scanner.partial.append(bytes.substr(pos));
  }
}

std::vector<double> flash_scan(std::string_view raw) {
  FlashScanner scanner;
  flash_scan_feed(scanner, raw);
  return std::move(scanner.times);
}

std::vector<double> flashes_from_json(const Json& cache) {
  std::vector<double> times;
  const Json* list = json_member(cache, "destellos");
  if (list == nullptr || !list->is_array()) return times;
  for (const Json& item : *list) {
    if (item.is_number()) times.push_back(item.get<double>());
  }
  return times;
}

namespace {

// The clip's cache, read under its name. A long-named clip's cache that an
// older build kept under the uncut name is moved to that name the first time
// it is looked for, and dropped once the cache under the name exists: it is
// read once more, then never again.
std::optional<Json> flash_cache_read(std::string_view id) {
  const std::filesystem::path path = flash_cache_path(id);
  const std::filesystem::path uncut = flash_cache_uncut_path(id);
  std::optional<Json> cache = json_read_listed(path, kCapDocument);
  if (uncut == path || !file_may_exist(uncut)) return cache;
  if (cache) {
    std::error_code ignored;
    std::filesystem::remove(uncut, ignored);
    return cache;
  }
  if (auto failed = os::path_move_new(uncut, path)) {
    if (failed->fault != os::WriteFault::exists) return std::nullopt;
    // Written under the name meanwhile: that one is the cache.
    std::error_code ignored;
    std::filesystem::remove(uncut, ignored);
  }
  // Not through the listing's view of the folder: it saw the old name only.
  return json_read_file(path, kCapDocument);
}

}  // namespace

std::optional<std::vector<double>> kill_flashes_cached(const ClipRecord& clip) {
  std::optional<Json> cache = flash_cache_read(clip.id);
  if (!cache) return std::nullopt;
  if (json_int(json_member(*cache, "v")) != 1) return std::nullopt;
  const Json* bytes = json_member(*cache, "bytes");
  if (bytes == nullptr) return std::nullopt;
  if (bytes->is_number_unsigned()) {
    if (bytes->get<std::uint64_t>() != clip.size) return std::nullopt;
  } else if (!bytes->is_number_integer() || bytes->get<std::int64_t>() < 0 ||
             static_cast<std::uint64_t>(bytes->get<std::int64_t>()) != clip.size) {
    return std::nullopt;
  }
  return flashes_from_json(*cache);
}

std::optional<std::vector<double>> kill_flashes_detect(const ClipRecord& clip,
                                                       const std::function<bool()>& cancel) {
  if (auto cached = kill_flashes_cached(clip)) return cached;
  auto times = detect_with_ffmpeg(clip.path, cancel);
  if (!times) return std::nullopt;
  Json cache = Json::object();
  cache["v"] = 1;
  cache["bytes"] = clip.size;
  Json list = Json::array();
  for (double t : *times) list.push_back(t);
  cache["destellos"] = std::move(list);
  // The flashes still serve this time; the next one decodes the clip again.
  const std::filesystem::path path = flash_cache_path(clip.id);
  if (Status written = json_write_atomic(path, cache); !written) {
    log_line("[DESTELLOS] no se pudo guardar " + path_to_utf8(path) + " (" + written.error() + ")");
  }
  return times;
}

bool flash_prescan_running() { return g_prescan_running.load(); }

void clip_prescan_start() {
  if (!ffmpeg::ffmpeg_path()) return;
  if (g_prescan_running.exchange(true)) return;
  // No thread, no pre-scan.
  if (!os::start_background("clips-previo", clip_prescan)) g_prescan_running.store(false);
}

std::vector<const ClipRecord*> prescan_candidates(const std::vector<ClipRecord>& clips) {
  std::vector<const ClipRecord*> todo;
  for (const ClipRecord& clip : clips) {
    if (clip.kills.empty() && clip.downs.empty()) continue;
    if (kill_flashes_cached(clip)) continue;
    todo.push_back(&clip);
  }
  std::stable_sort(todo.begin(), todo.end(), [](const ClipRecord* a, const ClipRecord* b) {
    return std::tie(a->fecha, a->hora) > std::tie(b->fecha, b->hora);
  });
  if (todo.size() > kPrescanLimit) todo.resize(kPrescanLimit);
  return todo;
}

void clip_prescan() {
  // What escapes is logged by the thread's frame; the next listing tries again.
  PrescanFlagGuard guard;
  std::vector<ClipRecord> clips = clip_list(clips_folder(), std::nullopt);
  // Not a job: nothing cancels it; the exit's kill of every child ends its
  // ffmpeg, and a scan cut short is not cached.
  for (const ClipRecord* clip : prescan_candidates(clips)) kill_flashes_detect(*clip, {});
}

}  // namespace tlv::clips
