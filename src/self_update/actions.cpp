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

// The status as it stands, with "ok" false and why the action changed
// nothing.
Json refused(UpdateState& state, std::string why) {
  Json status = update_status(state);
  status["ok"] = false;
  status["msg"] = std::move(why);
  return status;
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
    Json before;
    {
      std::lock_guard guard(state->lock);
      before = state->dismissed;
      auto it = state->latest.is_object() ? state->latest.find("version") : state->latest.end();
      state->dismissed = state->latest.is_object() && it != state->latest.end() ? *it : Json(nullptr);
    }
    if (auto saved = update_state_save(*state); !saved) {
      // Not kept across a restart: the offer stays as it was, and the page
      // hears why.
      {
        std::lock_guard guard(state->lock);
        state->dismissed = std::move(before);
      }
      return refused(*state, "No se pudo dejar esta versión para más tarde: " + saved.error());
    }
  } else if (action == "auto") {
    Json on = body.is_object() && body.contains("on") ? body["on"] : Json(nullptr);
    const bool wanted = json_truthy(on);
    if (auto saved = setting_set("general", "buscar_actualizaciones", wanted ? "si" : "no");
        !saved) {
      // The reply's "auto" is what the file holds, beside why the change
      // was not stored.
      return refused(*state, std::string("No se pudo ") +
                                 (wanted ? "activar" : "desactivar") +
                                 " «Buscar actualizaciones al abrir la app»: " + saved.error());
    }
  } else if (action == "seen") {
    std::lock_guard guard(state->result_lock);
    state->result = nullptr;
  } else if (action == "install") {
    return install(state, body);
  }
  return update_status(*state);
}

}  // namespace tlv::self_update
