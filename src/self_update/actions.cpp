// The page's update actions on POST "/api/update": check, put a release
// aside, install (asking about, cancelling or waiting for running jobs), the
// daily check on or off, the last installation acknowledged.

#include "base/log.h"
#include "base/settings.h"
#include "common/clock.h"
#include "jobs/jobs.h"
#include "self_update/self_update.h"
#include "os/background.h"

namespace tlv::self_update {

namespace {

bool run_under_way(const UpdateState& state) {
  return state.phase == "downloading" || state.phase == "verifying" ||
         state.phase == "installing" || state.waiting;
}

// "https://host/path/" as the page writes it: "host/path".
std::string page_without_scheme() {
  std::string page(product_page());
  if (auto at = page.find("://"); at != std::string::npos) page.erase(0, at + 3);
  while (!page.empty() && page.back() == '/') page.pop_back();
  return page;
}

Json install(const std::shared_ptr<UpdateState>& state, const Json& body) {
  std::string modo;
  if (auto it = body.find("modo"); it != body.end() && it->is_string()) modo = it->get<std::string>();
  Json status = update_status(*state);
  if (status["can_install"] != true) {
    status["ok"] = false;
    status["msg"] = "Esta versión no se puede instalar desde la app: descárgala de " +
                    page_without_scheme() + ".";
    return status;
  }
  auto jobs = jobs::running_jobs_summary();
  if (!jobs.empty()) {
    if (modo.empty()) {
      std::string names;
      for (const auto& [id, name] : jobs) names += (names.empty() ? "" : ", ") + name;
      status["ok"] = false;
      status["ask"] = true;
      status["msg"] = "Se está trabajando en: " + names;
      return status;
    }
    if (modo == "cancelar") {
      for (const auto& [id, name] : jobs) (void)jobs::job_cancel(id);
      log_line("[ACTUALIZAR] Se cancelaron los trabajos en curso para actualizar");
    }
  }
  {
    std::lock_guard guard(state->lock);
    if (run_under_way(*state)) {
      return Json{{"phase", state->phase}, {"pct", state->pct}, {"msg", state->msg},
                  {"waiting", state->waiting}, {"ok", true}};
    }
    state->waiting = true;
    state->phase = "downloading";
    state->pct = 0;
    state->msg = jobs.empty() || modo == "cancelar"
                     ? "Descargando…"
                     : "Descargando; se instalará en cuanto termine lo que se está haciendo…";
  }
  if (!os::start_background("actualizar", [state] { update_install(state); })) {
    {
      std::lock_guard guard(state->lock);
      state->waiting = false;
    }
    update_set_progress(*state, "error", 0,
                        "No se pudo actualizar: no se pudo iniciar la instalación");
    Json failed = update_status(*state);
    failed["ok"] = false;
    return failed;
  }
  Json started = update_status(*state);
  started["ok"] = true;
  return started;
}

}  // namespace

std::optional<Json> update_action(const std::shared_ptr<UpdateState>& state, const Json& body) {
  std::string action;
  if (body.is_object()) {
    auto it = body.find("action");
    if (it != body.end() && it->is_string()) action = it->get<std::string>();
  }
  if (action == "check") {
    // The phase is "checking" before the reply goes out, so the page shows
    // the check under way without waiting for the thread.
    if (update_check_begin(*state)) {
      if (!os::start_background("buscar-version", [state] { update_check_run(*state); })) {
        update_set_progress(*state, "error", std::nullopt,
                            "No se pudo buscar actualizaciones: no se pudo iniciar la búsqueda");
      }
    }
  } else if (action == "dismiss") {
    {
      std::lock_guard guard(state->lock);
      auto it = state->latest.is_object() ? state->latest.find("version") : state->latest.end();
      state->dismissed = state->latest.is_object() && it != state->latest.end() ? *it : Json(nullptr);
    }
    update_state_save(*state);
  } else if (action == "auto") {
    Json on = body.is_object() && body.contains("on") ? body["on"] : Json(nullptr);
    (void)setting_set("general", "buscar_actualizaciones", json_truthy(on) ? "si" : "no");
  } else if (action == "seen") {
    std::lock_guard guard(state->result_lock);
    state->result = nullptr;
  } else if (action == "install") {
    return install(state, body);
  }
  return update_status(*state);
}

}  // namespace tlv::self_update
