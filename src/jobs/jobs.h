#pragma once
// The job table and the job launchers. Work that takes minutes runs as a job
// on a thread of its own; the table is the only channel between that thread
// and the rest of the program: the thread reports its stage and percentage,
// polls its cancel flag and ends with one outcome. Held in memory only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace tlv::jobs {

// The nine kinds of job; nothing else registers jobs.
inline constexpr std::string_view kKindExport = "exportar";
inline constexpr std::string_view kKindMontage = "montaje";
inline constexpr std::string_view kKindAi = "ia";
inline constexpr std::string_view kKindDirector = "director";
inline constexpr std::string_view kKindDirectorAi = "director-ia";
inline constexpr std::string_view kKindPublish = "publicar";
inline constexpr std::string_view kKindRife = "rife";
inline constexpr std::string_view kKindFfmpeg = "ffmpeg";
inline constexpr std::string_view kKindDirectorMusic = "director-musica";
inline constexpr std::string_view kAllKinds[] = {
    kKindExport,  kKindMontage, kKindAi,     kKindDirector,      kKindDirectorAi,
    kKindPublish, kKindRife,    kKindFfmpeg, kKindDirectorMusic,
};

// Stage texts the table itself writes.
inline constexpr std::string_view kStageQueued = "En cola";
inline constexpr std::string_view kStageCancelling = "Cancelando…";
inline constexpr std::string_view kStageDone = "Listo";
inline constexpr std::string_view kStageError = "Error";
inline constexpr std::string_view kStageCancelled = "Cancelado";

// What a job makes, beside its kind and title. A job is known by what it
// makes: while one runs or waits, a second of the same kind and title that
// makes the same is refused, and one that makes anything else starts.
struct JobWhat {
  std::vector<std::string> clips;  // the clips it is made of, in any order
  std::string forma;               // its shape ("vertical", "horizontal"), if any
  // Whatever else decides what it makes, as one text in a canonical form
  // (the director's recipe, an upload's file, network and texts).
  std::string contenido;
};

struct JobRecord {
  std::string id;
  std::string tipo;
  std::string nombre;
  std::string etapa;
  std::optional<std::string> error;
  std::optional<std::string> salida;
  std::optional<std::string> clip;
  // What it makes; its clips are listed as "clips" when the job names no
  // one clip of its own (a montage, a batch).
  JobWhat what;
  double pct = 0;
  std::uint64_t secuencia = 0;
  bool corriendo = true;
  bool cancelar = false;
  // The job is making its work final (job_commit): a cancel is refused.
  bool terminando = false;
};

// How a job ended: success with an optional result text, or failure.
struct JobOutcome {
  bool ok = true;
  std::optional<std::string> salida;  // with ok
  std::string error;                  // without ok
  // With ok: what went wrong after the work itself was done (the video was
  // made but not listed); the job then ends with this stage text instead of
  // "Listo", still as a success.
  std::optional<std::string> notice;

  static JobOutcome success(std::optional<std::string> result = std::nullopt,
                            std::optional<std::string> notice = std::nullopt) {
    return JobOutcome{true, std::move(result), {}, std::move(notice)};
  }
  static JobOutcome failure(std::string text) {
    return JobOutcome{false, std::nullopt, std::move(text), std::nullopt};
  }
};

// ---- the table -------------------------------------------------------------

// Registers a job and answers the key it got; none (nothing changes) while a
// job of this kind and title that makes the same (`what`) runs or waits, or
// while the table is closed. The key is `key` when no running job holds it,
// else `key` followed by "~2", "~3"... (the first that none holds): a key
// names one job, and two jobs that make different things both start under
// one wanted key. A finished record under the key is replaced. More than 40
// records after a registration prune up to 10 finished ones, oldest
// registrations first.
std::optional<std::string> job_register(std::string_view key, std::string_view tipo,
                                        std::string_view nombre, std::optional<std::string> clip,
                                        JobWhat what = {});
// 16 hex digits that stand for what a job of this kind and title makes: the
// same for the same clips in any order, shape and content. For keys that
// name a job by what it makes.
std::string job_what_digest(std::string_view tipo, std::string_view nombre, const JobWhat& what);
void job_progress(std::string_view key, std::string_view etapa, double pct);
// True when the job runs and is not making its work final: it is marked for
// cancelling.
bool job_cancel(std::string_view key);
// The job is about to make its work final (record a finished video): from
// now on a cancel is refused, and the job ends as its work ends. False,
// changing nothing, when a cancel came first (the job must leave nothing);
// true for a key that is not in the table.
bool job_commit(std::string_view key);
void job_finish(std::string_view key, const JobOutcome& outcome);
bool job_is_running(std::string_view key);
bool job_cancel_requested(std::string_view key);
// All records, newest registration first, as the page reads them.
Json job_list_json();
// (id, nombre) of the running jobs, newest registration first.
std::vector<std::pair<std::string, std::string>> running_jobs_summary();

// An update's hand-over: when no job runs, closes the table so that no job
// starts until the program quits, and answers true; false (nothing changed)
// while a job runs. jobs_reopen lets launches go on after a failed hand-over.
bool jobs_close_if_idle();
void jobs_reopen();
bool jobs_closed();
// What a launch answers while the table is closed.
inline constexpr std::string_view kClosedForUpdate =
    "Tolvana se está actualizando y se reiniciará en unos segundos; inténtalo después";

// Marks every running job for cancelling (the exit routine), but those
// making their work final; answers how many.
std::size_t job_cancel_all();
// Waits until no job runs or the time is up; true when none runs.
bool jobs_wait_idle(std::chrono::milliseconds limit);
// The exit routine's wait: marks every running job for cancelling
// (job_cancel_all) and waits up to `limit` until none runs, those recording
// their work included, which end as their work ends; true when none runs.
bool jobs_end_for_quit(std::chrono::milliseconds limit);

// A copy of one record; absent for an unknown key.
std::optional<JobRecord> job_record(std::string_view key);
// Test seam: called with every stage that job_progress stores (key, stage,
// percent), under the table's lock; an empty observer ends the watch.
using ProgressObserver = std::function<void(std::string_view, std::string_view, double)>;
void set_progress_observer_for_tests(ProgressObserver observer);
// Empties the table and restarts the registration count (tests only).
void job_table_reset_for_tests();

// ---- launchers -------------------------------------------------------------

// A job's work: runs on the job's own thread with the job key, reports through
// job_progress / job_cancel_requested under that key and answers how it ended.
// It never calls job_finish itself: the launcher's thread logs a failure as
// "[TRABAJO] key: error" and finishes the job with the outcome.
using JobWork = std::function<JobOutcome(const std::string& key)>;

// Registers the job under its kind (one of kAllKinds) as job_register does
// and starts a thread that runs `work` with the key it got. Reply:
// {"ok":true}, with "id" the key it got when that is not `key`; {"ok":false,"msg":"Ya se está haciendo"} while a job of its
// kind and title that makes the same (`what`) runs or waits,
// {"ok":false,"msg":kClosedForUpdate}
// while the table is closed (the work is dropped, nothing starts); when no
// thread can be started the job ends at once as failed and the reply is
// {"ok":false,"msg":"No se pudo iniciar el trabajo"}. `start_thread` starts a
// detached thread running its argument and answers false when it cannot;
// absent: a background thread named after the kind.
using ThreadStarter = std::function<bool(std::function<void()>)>;
Json job_launch(std::string_view tipo, std::string_view key, std::string_view title,
                std::optional<std::string> clip, JobWork work, JobWhat what = {},
                const ThreadStarter& start_thread = {});

}  // namespace tlv::jobs
