// The "director-ia" job: many clips analysed one after the other.

#include "ai/ai.h"
#include "base/folders.h"

namespace tlv::ai {

// The clip statistics are loaded once and reused for every clip. Each finished analysis is already
// in its cache file, so a batch that stops early keeps what it did.
jobs::JobOutcome clip_analysis_batch(const std::vector<std::string>& ids, const std::string& job) {
  const std::filesystem::path root = clips_folder();
  const clips::ClipStats stats = clips::clip_stats_load(root);
  const std::size_t total = ids.empty() ? 1 : ids.size();
  std::size_t ok = 0;
  std::string last_error;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (jobs::job_cancel_requested(job)) return jobs::JobOutcome::failure(std::string(jobs::kStageCancelled));
    // The percentage counts the clips before this one: the second of four reports 25.
    jobs::job_progress(job,
                       "Analizando clip " + std::to_string(k + 1) + " de " + std::to_string(total),
                       static_cast<double>(k) * 100.0 / static_cast<double>(total));
    auto clip = clips::clip_record_load(root, ids[k], stats);
    // An id whose record cannot be loaded is skipped and counts neither as analysed nor as an
    // error.
    if (!clip) continue;
    auto done = clip_analysis_cached(job, *clip);
    if (done) {
      ++ok;
      continue;
    }
    const std::string& error = done.error();
    // A used-up limit or a bad key would fail every later clip too, so the batch stops. The test
    // reads the words of the user's message, so rewording those texts changes what stops it.
    if (error.find("límite") != std::string::npos || error.find("clave") != std::string::npos) {
      return jobs::JobOutcome::failure(error + " (analizados: " + std::to_string(ok) + " de " +
                                       std::to_string(total) + ")");
    }
    last_error = error;
  }
  // One analysed clip makes the batch a success even if others failed. Without any, the last error
  // is reported; an empty list succeeds.
  if (ok == 0 && !last_error.empty()) return jobs::JobOutcome::failure(last_error);
  return jobs::JobOutcome::success();
}

}  // namespace tlv::ai
