#include "exporting/exporting.h"
#include "ffmpeg/run.h"
#include "jobs/jobs.h"

namespace tlv::exporting {
namespace {
std::mutex render_lock;
}

Result<RenderGuard> render_queue_wait(const std::string& key) {
  jobs::job_progress(key, "En cola: esperando a que termine el otro video", 0);
  RenderGuard guard(render_lock);
  if (jobs::job_cancel_requested(key)) {
    guard.unlock();
    return fail(std::string(ffmpeg::kCancelled));
  }
  return guard;
}

}  // namespace tlv::exporting
