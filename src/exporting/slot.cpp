#include <chrono>

#include "exporting/exporting.h"
#include "ffmpeg/run.h"
#include "jobs/jobs.h"

namespace tlv::exporting {
namespace {
std::timed_mutex render_lock;
// How often a waiting job looks at its cancel flag: a cancel ends the wait
// about this soon.
constexpr std::chrono::milliseconds kCancelLook{50};
}

Result<RenderGuard> render_queue_wait(const std::string& key) {
  jobs::job_progress(key, "En cola: esperando a que termine el otro video", 0);
  RenderGuard guard(render_lock, std::defer_lock);
  // A job that has not started yet leaves the queue as soon as it is
  // cancelled, without waiting for the job that renders.
  while (!guard.try_lock_for(kCancelLook)) {
    if (jobs::job_cancel_requested(key)) return fail(std::string(ffmpeg::kCancelled));
  }
  if (jobs::job_cancel_requested(key)) {
    guard.unlock();
    return fail(std::string(ffmpeg::kCancelled));
  }
  return guard;
}

}  // namespace tlv::exporting
