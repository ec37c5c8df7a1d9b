// The process-wide job table: one lock for the records and the registration
// counter, and a condition that tells waiters when a job ends.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "jobs/jobs.h"

namespace tlv::jobs {
namespace {

constexpr std::size_t kMaxRecords = 40;
constexpr std::size_t kPruneCount = 10;

struct Table {
  std::mutex lock;
  std::map<std::string, JobRecord, std::less<>> records;
  bool closed = false;  // an update hands over: no job starts
  std::uint64_t counter = 0;
  std::condition_variable job_ended;  // with `lock`
};

bool none_running(const Table& t) {
  return std::none_of(t.records.begin(), t.records.end(),
                      [](const auto& entry) { return entry.second.corriendo; });
}

Table& table() {
  static Table t;
  return t;
}

// Tests watch every stage a job goes through here.
struct ProgressWatch {
  std::mutex lock;
  ProgressObserver observer;
};
ProgressWatch& progress_watch() {
  static ProgressWatch w;
  return w;
}

// Removes up to kPruneCount finished records, oldest registrations first.
void prune(Table& t) {
  if (t.records.size() <= kMaxRecords) return;
  std::vector<std::pair<std::uint64_t, std::string>> finished;
  for (const auto& [key, rec] : t.records) {
    if (!rec.corriendo) finished.emplace_back(rec.secuencia, key);
  }
  std::sort(finished.begin(), finished.end());
  const std::size_t n = std::min(finished.size(), kPruneCount);
  for (std::size_t i = 0; i < n; ++i) t.records.erase(finished[i].second);
}

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// pct to one decimal, halves away from zero; null when not finite.
Json rounded_pct(double pct) {
  const double r = std::round(pct * 10.0) / 10.0;
  if (!std::isfinite(r)) return Json(nullptr);
  return Json(r);
}

Json list_locked(const Table& t) {
  std::vector<const JobRecord*> order;
  order.reserve(t.records.size());
  for (const auto& [key, rec] : t.records) order.push_back(&rec);
  std::sort(order.begin(), order.end(),
            [](const JobRecord* a, const JobRecord* b) { return a->secuencia > b->secuencia; });
  Json list = Json::array();
  for (const JobRecord* r : order) {
    Json o = Json::object();
    o["id"] = r->id;
    o["tipo"] = r->tipo;
    o["nombre"] = r->nombre;
    o["etapa"] = r->etapa;
    o["pct"] = rounded_pct(r->pct);
    o["corriendo"] = r->corriendo;
    o["error"] = optional_text(r->error);
    o["cancelado"] = r->cancelar && !r->corriendo;
    o["cancelable"] = r->corriendo && !r->cancelar && !r->terminando && r->tipo != kKindAi;
    o["salida"] = optional_text(r->salida);
    o["clip"] = optional_text(r->clip);
    if (!r->clips.empty()) o["clips"] = r->clips;
    list.push_back(std::move(o));
  }
  return list;
}

// A running job that makes what a new one of this kind, title and clips
// (sorted) would make.
bool same_work_running(const Table& t, std::string_view tipo, std::string_view nombre,
                       const std::vector<std::string>& sorted_clips) {
  if (sorted_clips.empty()) return false;
  return std::any_of(t.records.begin(), t.records.end(), [&](const auto& entry) {
    const JobRecord& r = entry.second;
    if (!r.corriendo || r.tipo != tipo || r.nombre != nombre) return false;
    std::vector<std::string> theirs = r.clips;
    std::sort(theirs.begin(), theirs.end());
    return theirs == sorted_clips;
  });
}

}  // namespace

bool job_register(std::string_view key, std::string_view tipo, std::string_view nombre,
                  std::optional<std::string> clip, std::vector<std::string> clips) {
  Table& t = table();
  std::lock_guard table_hold(t.lock);
  if (t.closed) return false;
  auto it = t.records.find(key);
  if (it != t.records.end() && it->second.corriendo) return false;
  std::vector<std::string> sorted_clips = clips;
  std::sort(sorted_clips.begin(), sorted_clips.end());
  if (same_work_running(t, tipo, nombre, sorted_clips)) return false;
  ++t.counter;
  JobRecord rec;
  rec.id = std::string(key);
  rec.tipo = std::string(tipo);
  rec.nombre = std::string(nombre);
  rec.etapa = std::string(kStageQueued);
  rec.clip = std::move(clip);
  rec.clips = std::move(clips);
  rec.pct = 0;
  rec.secuencia = t.counter;
  rec.corriendo = true;
  rec.cancelar = false;
  if (it != t.records.end()) {
    it->second = std::move(rec);
  } else {
    t.records.emplace(std::string(key), std::move(rec));
  }
  prune(t);
  return true;
}

void job_progress(std::string_view key, std::string_view etapa, double pct) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.records.find(key);
  if (it == t.records.end()) return;
  it->second.etapa = std::string(etapa);
  it->second.pct = pct;
  ProgressWatch& w = progress_watch();
  std::lock_guard watch_hold(w.lock);
  if (w.observer) w.observer(key, etapa, pct);
}

bool job_cancel(std::string_view key) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.records.find(key);
  if (it == t.records.end() || !it->second.corriendo || it->second.terminando) return false;
  it->second.cancelar = true;
  it->second.etapa = std::string(kStageCancelling);
  return true;
}

bool job_commit(std::string_view key) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.records.find(key);
  if (it == t.records.end()) return true;
  if (it->second.cancelar) return false;
  it->second.terminando = true;
  return true;
}

void job_finish(std::string_view key, const JobOutcome& outcome) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.records.find(key);
  if (it == t.records.end()) return;
  JobRecord& r = it->second;
  r.corriendo = false;
  t.job_ended.notify_all();
  if (r.cancelar) {
    r.etapa = std::string(kStageCancelled);
    r.error.reset();
    r.salida.reset();
  } else if (!outcome.ok) {
    r.error = outcome.error;
    r.etapa = std::string(kStageError);
  } else {
    r.salida = outcome.salida;
    r.pct = 100;
    r.etapa = outcome.notice ? *outcome.notice : std::string(kStageDone);
  }
}

std::size_t job_cancel_all() {
  Table& t = table();
  std::lock_guard hold(t.lock);
  std::size_t count = 0;
  for (auto& [key, rec] : t.records) {
    if (!rec.corriendo || rec.terminando) continue;
    rec.cancelar = true;
    rec.etapa = std::string(kStageCancelling);
    ++count;
  }
  return count;
}

bool jobs_wait_idle(std::chrono::milliseconds limit) {
  Table& t = table();
  std::unique_lock hold(t.lock);
  return t.job_ended.wait_for(hold, limit, [&] { return none_running(t); });
}

bool jobs_close_if_idle() {
  Table& t = table();
  std::lock_guard hold(t.lock);
  if (!none_running(t)) return false;
  t.closed = true;
  return true;
}

void jobs_reopen() {
  Table& t = table();
  std::lock_guard hold(t.lock);
  t.closed = false;
}

bool jobs_closed() {
  Table& t = table();
  std::lock_guard hold(t.lock);
  return t.closed;
}

bool job_is_running(std::string_view key) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.records.find(key);
  return it != t.records.end() && it->second.corriendo;
}

bool job_cancel_requested(std::string_view key) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.records.find(key);
  return it != t.records.end() && it->second.cancelar;
}

Json job_list_json() {
  Table& t = table();
  std::lock_guard hold(t.lock);
  return list_locked(t);
}

std::vector<std::pair<std::string, std::string>> running_jobs_summary() {
  const Json list = job_list_json();
  std::vector<std::pair<std::string, std::string>> out;
  for (const Json& o : list) {
    const Json& running = o["corriendo"];
    if (!running.is_boolean() || !running.get<bool>()) continue;
    const Json& tipo = o["tipo"];
    if (!tipo.is_string()) continue;
    const auto& kind = tipo.get_ref<const std::string&>();
    if (std::find(std::begin(kAllKinds), std::end(kAllKinds), kind) == std::end(kAllKinds)) {
      continue;
    }
    const Json& id = o["id"];
    const Json& nombre = o["nombre"];
    out.emplace_back(id.is_string() ? id.get<std::string>() : std::string(),
                     nombre.is_string() ? nombre.get<std::string>() : std::string());
  }
  return out;
}

std::optional<JobRecord> job_record(std::string_view key) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.records.find(key);
  if (it == t.records.end()) return std::nullopt;
  return it->second;
}

void set_progress_observer_for_tests(ProgressObserver observer) {
  ProgressWatch& w = progress_watch();
  std::lock_guard hold(w.lock);
  w.observer = std::move(observer);
}

void job_table_reset_for_tests() {
  Table& t = table();
  std::lock_guard hold(t.lock);
  t.records.clear();
  t.counter = 0;
  t.closed = false;
  t.job_ended.notify_all();
}

}  // namespace tlv::jobs
