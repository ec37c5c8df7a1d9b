// The process-wide update state: its creation from the update folder, its
// file and the status the page polls.
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/settings.h"
#include "common/identity.h"
#include "jobs/jobs.h"
#include "self_update/self_update.h"
#include "os/system.h"

namespace tlv::self_update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProductPage = "https://actualizaciones.brasvel.com/tolvana/";

// Guards g_shared, and stays held during the whole first load. Two threads asking at once
// therefore get the same state, and the result file is consumed by a single load.
std::mutex g_shared_lock;
std::shared_ptr<UpdateState> g_shared;

// Returns a copy. The fallback serves a missing name or a value that is not an object; a member
// stored as null is returned as null.
Json member_or(const Json& object, std::string_view name, Json fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  return it == object.end() ? fallback : *it;
}

// Only a boolean true in "ok" counts as success: a missing member, 1 or "true" is logged as a
// failed install. Absent members print as "None".
void log_result(const Json& result) {
  Json none = nullptr;
  if (result.is_object() && result.contains("ok") && result["ok"].is_boolean() &&
      result["ok"].get<bool>()) {
    log_line("[ACTUALIZAR] Instalada la v" + value_str(member_or(result, "version", none)) +
             " (antes v" + value_str(member_or(result, "from", none)) + ")");
  } else {
    log_line("[ACTUALIZAR] La instalación falló y se regresó todo: " +
             value_str(member_or(result, "error", none)));
  }
}

bool dry_run_requested() {
  return os::env_get("KALTO_UPD_DRY_RUN") == std::optional<std::string>("1");
}

}  // namespace

std::string_view product_page() { return kProductPage; }

fs::path update_folder(const fs::path& data_folder) { return data_folder / "actualizacion"; }

// Builds the state without taking its lock, since no other thread can have it before the return.
// Problems with the folder or the files don't stop the start: the members keep their defaults.
std::shared_ptr<UpdateState> update_state_load(const fs::path& data_folder,
                                               const fs::path& install_folder,
                                               std::function<void()> quit) {
  auto state = std::make_shared<UpdateState>();
  state->data_folder = data_folder;
  fs::path folder = update_folder(data_folder);
  std::error_code ec;
  fs::create_directories(folder, ec);

  // An unreadable or missing file becomes an empty object, from which member_or yields 0, null and
  // null.
  Json stored = json_read_file(folder / "estado.json", kCapUpdateState).value_or(Json::object());
  state->last_check = member_or(stored, "last_check", 0);
  state->latest = member_or(stored, "latest", nullptr);
  state->dismissed = member_or(stored, "dismissed", nullptr);

  // The outcome left by an install is taken over once: the file is removed as soon as it is read,
  // so the next start doesn't announce it again, while the copy in memory serves the status for
  // the rest of this run.
  if (auto result = json_read_file(folder / "resultado.json", kCapRecord)) {
    fs::remove(folder / "resultado.json", ec);
    log_result(*result);
    state->result = std::move(*result);
  }

  state->install_folder = install_folder;
  state->current_version = std::string(kAppVersion);
  state->dry_run = dry_run_requested();
  state->quit_hook = std::move(quit);
  return state;
}

std::shared_ptr<UpdateState> update_state_init(std::function<void()> quit) {
  std::lock_guard guard(g_shared_lock);
  if (!g_shared) g_shared = update_state_load(data_dir(), exe_dir(), std::move(quit));
  return g_shared;
}

std::shared_ptr<UpdateState> update_state_get() {
  std::lock_guard guard(g_shared_lock);
  return g_shared;
}

// Phase and message change under one lock, so a status never pairs a new phase with an old
// message. Without a pct the previous percentage stays.
void update_set_progress(UpdateState& state, std::string_view phase,
                         std::optional<std::uint32_t> pct, std::string_view msg) {
  std::lock_guard guard(state.lock);
  state.phase = std::string(phase);
  state.msg = std::string(msg);
  if (pct) state.pct = *pct;
}

void update_download_progress(UpdateState& state, std::uint32_t pct) {
  std::lock_guard guard(state.lock);
  state.pct = pct;
}

// Takes the lock itself, so a caller must not hold it. It stays locked through the write, which
// keeps two saves from overlapping. Only these three members survive a restart; phase, message and
// percentage begin again at their defaults.
Status update_state_save(UpdateState& state) {
  std::lock_guard guard(state.lock);
  fs::path folder = update_folder(state.data_folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  Json record = Json::object();
  record["last_check"] = state.last_check;
  record["latest"] = state.latest;
  record["dismissed"] = state.dismissed;
  // Written whole beside it and renamed over it: a full disk leaves the
  // old file as it was, and the memory state as it is.
  return write_file_atomic(folder / "estado.json", json_compact(record));
}

double update_last_check_seconds(UpdateState& state) {
  std::lock_guard guard(state.lock);
  return state.last_check.is_number() ? state.last_check.get<double>() : 0.0;
}

// Holds the lock for the whole snapshot, including the call into the job table, so code that holds
// the job table's lock must not ask for the status.
Json update_status(UpdateState& state) {
  std::lock_guard guard(state.lock);
  bool available = false;
  if (state.latest.is_object() && !state.latest.empty()) {
    Json version = member_or(state.latest, "version", nullptr);
    // Recomputed at each call rather than stored: a latest of "0.6.0" against a current "0.5.27"
    // compares [0,6,0] with [0,5,27] and is available.
    available = version_newer(version_parts(value_str(version)),
                              version_parts(state.current_version));
  }
  // Only the answer changes: the stored phase stays "available" even when the known release is not
  // newer than the running program.
  std::string phase = state.phase == "available" && !available ? "uptodate" : state.phase;

  Json busy = Json::array();
  for (const auto& [id, name] : jobs::running_jobs_summary()) busy.push_back(name);

  bool automatic = setting_get(settings_load(), "general", "buscar_actualizaciones") != "no";

  bool can_install = false;
  // Installing is offered only for a newer release marked as signed, and only when the executable
  // is found in the install folder. An error while looking counts as not found.
  if (available && json_truthy(member_or(state.latest, "signed", nullptr))) {
    std::error_code ec;
    can_install = fs::exists(state.install_folder / path_from_utf8(kExeFileName), ec);
  }

  Json result;
  {
    // Taken inside the state's lock, the order UpdateState prescribes, and released once the
    // result is copied.
    std::lock_guard result_guard(state.result_lock);
    result = state.result;
  }

  Json status = Json::object();
  status["current"] = state.current_version;
  status["phase"] = phase;
  status["pct"] = state.pct;
  status["msg"] = state.msg;
  status["auto"] = automatic;
  status["last_check"] = state.last_check;
  status["available"] = available;
  // The page gets null for a release that is not newer, though the state still keeps it.
  status["latest"] = available ? state.latest : Json(nullptr);
  status["dismissed"] = state.dismissed;
  status["can_install"] = can_install;
  status["busy"] = std::move(busy);
  status["waiting"] = state.waiting;
  status["result"] = std::move(result);
  status["page"] = std::string(kProductPage);
  return status;
}

}  // namespace tlv::self_update
