// The page's update actions on POST "/api/update": check, put a release
// aside, the daily check on or off, the last installation acknowledged.
#include <thread>

#include "base/clock.h"
#include "base/settings.h"
#include "update/update.h"

namespace tlv::update {

std::optional<Json> update_action(const std::shared_ptr<UpdateState>& state, const Json& body) {
  std::string action;
  if (body.is_object()) {
    auto it = body.find("action");
    if (it != body.end() && it->is_string()) action = it->get<std::string>();
  }
  if (action == "check") {
    std::thread(update_check_now, state).detach();
    sleep_for(std::chrono::milliseconds(150));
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
    // The download and hand-over are not part of this program yet.
    return std::nullopt;
  }
  return update_status(*state);
}

}  // namespace tlv::update
