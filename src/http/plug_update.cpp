// Self-update, as start-up and the routes reach it: the routes answer as
// before start-up while no update state exists.
#include "http/plugs.h"
#include "update/update.h"

namespace tlv::http::plug {

void update_state_init(std::function<void()> quit) { (void)update::update_state_init(std::move(quit)); }

std::optional<double> update_last_check() {
  auto state = update::update_state_get();
  if (!state) return std::nullopt;
  return update::update_last_check_seconds(*state);
}

void update_check() {
  if (auto state = update::update_state_get()) update::update_check(*state);
}

std::optional<Json> update_status() {
  auto state = update::update_state_get();
  if (!state) return std::nullopt;
  return update::update_status(*state);
}

std::optional<Json> update_action(const Json& body) {
  auto state = update::update_state_get();
  if (!state) return std::nullopt;
  return update::update_action(state, body);
}

}  // namespace tlv::http::plug
