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

// Going over 40 records sets prune off, and one pass takes at most 10: 41 records, with 10 or more
// finished, drop to 31. Running ones are never removed, so the table may hold more than 40.
constexpr std::size_t kMaxRecords = 40;
constexpr std::size_t kPruneCount = 10;

// Functions that touch the records take `lock` for themselves, while the helpers that are handed a
// Table expect it held. The mutex is not recursive: a helper, or a progress observer, that called
// back into one of the locking functions would hang.
struct Table {
  std::mutex lock;
  // The key equals the record's own id. std::less<> lets a string_view be looked up without
  // building a string.
  std::map<std::string, JobRecord, std::less<>> records;
  bool closed = false;  // an update hands over: no job starts
  // Raised under `lock` at each registration and stored as `secuencia`, which gives the age order
  // that prune and list_locked sort by.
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
  // Separate from the table's lock and, in job_progress, taken after it. Code that needs both must
  // keep that order, or two threads could block each other.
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
    // Keys are copied out first, since erasing inside this loop would invalidate its iterator. The
    // pair starts with the sequence, so a plain sort puts the oldest in front.
    if (!rec.corriendo) finished.emplace_back(rec.secuencia, key);
  }
  std::sort(finished.begin(), finished.end());
  const std::size_t n = std::min(finished.size(), kPruneCount);
  for (std::size_t i = 0; i < n; ++i) t.records.erase(finished[i].second);
}

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// pct to one decimal, halves away from zero; null when not finite.
Json rounded_pct(double pct) {
  // 12.25 becomes 122.5, rounds to 123 and gives 12.3. The finite test comes after the arithmetic,
  // so a value that overflows when multiplied also ends as null.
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
    // A cancelled job shows as such once it has stopped; until then it is still listed as running,
    // but no longer cancelable.
    o["cancelado"] = r->cancelar && !r->corriendo;
    o["cancelable"] = r->corriendo && !r->cancelar && !r->terminando && r->tipo != kKindAi;
    o["salida"] = optional_text(r->salida);
    o["clip"] = optional_text(r->clip);
    if (!r->clip && !r->what.clips.empty()) o["clips"] = r->what.clips;
    list.push_back(std::move(o));
  }
  return list;
}

// What a job makes, in one form that does not depend on the order of its
// clips: kind, title, shape, content and the sorted clips, each with its
// length in front, so that no two different jobs give one text.
std::string what_text(std::string_view tipo, std::string_view nombre, const JobWhat& what) {
  std::vector<std::string> clips = what.clips;
  std::sort(clips.begin(), clips.end());
  std::string out;
  const auto put = [&out](std::string_view part) {
    // The length keeps the borders between parts: "ab" and "c" give "2:ab1:c", "a" and "bc" give
    // "1:a2:bc", where plain joining would give "abc" twice.
    out += std::to_string(part.size());
    out += ':';
    out += part;
  };
  put(tipo);
  put(nombre);
  put(what.forma);
  put(what.contenido);
  for (const std::string& clip : clips) put(clip);
  return out;
}

bool same_work(const JobRecord& r, const std::string& text) {
  return what_text(r.tipo, r.nombre, r.what) == text;
}

// The key a new job gets: the wanted one while no running job holds it,
// else the first of "~2", "~3"... after it that none holds.
std::string free_key(const Table& t, std::string_view wanted) {
  // A finished record does not hold its key: the new job takes the key and job_register overwrites
  // the old record. With "a" running and "a~2" finished, a new "a" becomes "a~2"; with both
  // running, "a~3".
  const auto held = [&](const std::string& key) {
    auto it = t.records.find(key);
    return it != t.records.end() && it->second.corriendo;
  };
  std::string key(wanted);
  for (std::uint64_t n = 2; held(key); ++n) key = std::string(wanted) + "~" + std::to_string(n);
  return key;
}

}  // namespace

std::string job_what_digest(std::string_view tipo, std::string_view nombre, const JobWhat& what) {
  // FNV-1a: a name, not a guard; two that meet still get two keys.
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : what_text(tipo, nombre, what)) {
    // Without the cast, a negative char would be sign-extended and flip the upper bits of the hash
    // too, so accented titles would hash differently where char is signed.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the last digit backwards, lowest four bits first, so the text keeps its leading
  // zeros and is 16 digits long.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
  return out;
}

// Answers the key the job really got, which callers must use from then on, or nothing when the
// table is closed or the same work is already running. The duplicate check and the insertion share
// one hold of the lock, so two equal requests at once cannot both get in.
std::optional<std::string> job_register(std::string_view wanted, std::string_view tipo,
                                        std::string_view nombre, std::optional<std::string> clip,
                                        JobWhat what) {
  Table& t = table();
  std::lock_guard table_hold(t.lock);
  if (t.closed) return std::nullopt;
  // Built before `what` is moved into the record below. The wanted key and `clip` play no part in
  // the comparison.
  const std::string text = what_text(tipo, nombre, what);
  for (const auto& [key, rec] : t.records) {
    if (rec.corriendo && same_work(rec, text)) return std::nullopt;
  }
  std::string key = free_key(t, wanted);
  ++t.counter;
  JobRecord rec;
  rec.id = key;
  rec.tipo = std::string(tipo);
  rec.nombre = std::string(nombre);
  rec.etapa = std::string(kStageQueued);
  rec.clip = std::move(clip);
  rec.what = std::move(what);
  rec.pct = 0;
  rec.secuencia = t.counter;
  rec.corriendo = true;
  rec.cancelar = false;
  t.records.insert_or_assign(key, std::move(rec));
  // Runs after the insertion: the new record is marked running, so it cannot be among those
  // removed.
  prune(t);
  return key;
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
  // The observer runs with both locks held, so that it sees the stages in the order they were
  // stored.
  if (w.observer) w.observer(key, etapa, pct);
}

// Only marks the record; the work has to notice through job_cancel_requested or job_commit. False
// means there was nothing left to cancel: unknown key, finished job, or one past job_commit.
bool job_cancel(std::string_view key) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  auto it = t.records.find(key);
  if (it == t.records.end() || !it->second.corriendo || it->second.terminando) return false;
  it->second.cancelar = true;
  it->second.etapa = std::string(kStageCancelling);
  return true;
}

// The point of no return for a job. It and job_cancel decide under the same lock, so one of them
// wins: after a cancel this answers false and the work must give up; after a commit `terminando`
// makes both cancel functions pass the job by.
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
  // Waking waiters before the remaining fields are set is harmless: they need the lock, which is
  // held until this function returns.
  t.job_ended.notify_all();
  // A requested cancel outranks the outcome: even work that succeeded ends as cancelled, without
  // output or error.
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
  // The wait releases the lock, so that job_finish can get in. The condition is tested again at
  // each wake-up, because one job ending may leave others running; an idle table answers true at
  // once.
  return t.job_ended.wait_for(hold, limit, [&] { return none_running(t); });
}

bool jobs_end_for_quit(std::chrono::milliseconds limit) {
  // A job recording its video is not cancelled, and is still waited for: cut
  // off, it would leave a half-moved video or an unlisted one.
  job_cancel_all();
  return jobs_wait_idle(limit);
}

// The idle test and the closing are one step under the lock: a job either registers first and
// makes this answer false, or comes later and is refused.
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
  // Works on a finished copy of the list, so the lock is already free here, and the pairs of id
  // and title come out newest first.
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
  // A copy, because the record itself may be changed or pruned as soon as the lock is released.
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
  // Wakes a thread in jobs_wait_idle, which would otherwise sleep to its limit although the
  // emptied table counts as idle.
  t.job_ended.notify_all();
}

}  // namespace tlv::jobs
