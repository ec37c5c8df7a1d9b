// Whether ffmpeg can encode H.264 with NVENC here: asked once per run.
#include <mutex>

#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"

namespace tlv::ffmpeg {
namespace {

std::mutex g_nvenc_lock;
// Empty until a probe finishes; a "no" is kept too, so a failed probe is not retried.
std::optional<bool> g_nvenc_answer;

constexpr std::chrono::milliseconds kNvencLimit = std::chrono::minutes(1);

// Encodes one generated black frame and discards it; a run without a result counts as no.
bool probe_nvenc() {
  auto run =
      short_run(Tool::ffmpeg,
                {"-hide_banner", "-v", "error", "-f", "lavfi", "-i", "color=black:s=256x256:d=0.1",
                 "-frames:v", "1", "-c:v", "h264_nvenc", "-f", "null", "-"},
                false, kNvencLimit, {});
  return run && run->exit_code == 0;
}

}  // namespace

bool nvenc_available() {
  {
    std::lock_guard lock(g_nvenc_lock);
    if (g_nvenc_answer) return *g_nvenc_answer;
  }
  // Run without the lock, so callers arriving before the first answer may each probe.
  bool answer = probe_nvenc();
  std::lock_guard lock(g_nvenc_lock);
  g_nvenc_answer = answer;
  return answer;
}

// A probe already running can still store its answer after this.
void nvenc_reset_for_tests() {
  std::lock_guard lock(g_nvenc_lock);
  g_nvenc_answer.reset();
}

}  // namespace tlv::ffmpeg
