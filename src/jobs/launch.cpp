// Job launchers: register the key, start the job's thread, answer the page.
#include <exception>

#include "base/log.h"
#include "jobs/jobs.h"
#include "os/background.h"

namespace tlv::jobs {
namespace {

constexpr std::string_view kBusy = "Ya se está haciendo";
constexpr std::string_view kNoThread = "No se pudo iniciar el trabajo";

// A job that got a key of its own, another one holding the wanted key,
// names it ("id", as the job list does): the page follows that one.
Json reply_ok(std::string_view wanted, const std::string& key) {
  Json r = Json::object();
  r["ok"] = true;
  if (key != wanted) r["id"] = key;
  return r;
}

Json reply_fail(std::string_view msg) {
  Json r = Json::object();
  r["ok"] = false;
  r["msg"] = std::string(msg);
  return r;
}

// The end every job thread shares: a failure is logged, then the outcome goes
// to the table as the thread's last act on it.
void end_job(const std::string& key, const JobOutcome& outcome) {
  if (!outcome.ok) log_line("[TRABAJO] " + key + ": " + outcome.error);
  job_finish(key, outcome);
}

// Runs the work and turns anything it throws into a failure, so that a job
// never stays "running" for ever.
JobOutcome run_work(const JobWork& work, const std::string& key) {
  try {
    return work(key);
  } catch (const std::exception& e) {
    return JobOutcome::failure(std::string("Error interno: ") + e.what());
  } catch (...) {
    return JobOutcome::failure("Error interno");
  }
}

}  // namespace

Json job_launch(std::string_view tipo, std::string_view key, std::string_view title,
                std::optional<std::string> clip, JobWork work, JobWhat what,
                const ThreadStarter& start_thread) {
  std::optional<std::string> registered =
      job_register(key, tipo, title, std::move(clip), std::move(what));
  if (!registered) return reply_fail(jobs_closed() ? kClosedForUpdate : kBusy);
  std::string owned_key = std::move(*registered);
  auto body = [work = std::move(work), owned_key]() {
    end_job(owned_key, run_work(work, owned_key));
  };
  const bool started =
      start_thread ? start_thread(std::move(body)) : os::start_background(tipo, std::move(body));
  if (!started) {
    // The key would otherwise be blocked for ever: the job ends as failed.
    end_job(owned_key, JobOutcome::failure(std::string(kNoThread)));
    return reply_fail(kNoThread);
  }
  return reply_ok(key, owned_key);
}

}  // namespace tlv::jobs
