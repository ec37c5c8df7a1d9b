// Self-update, as start-up and the routes reach it. Until the update
// subsystem exists no update state is created: the routes answer as they do
// before start-up has made one, and the delayed check does nothing.
#include "http/plugs.h"

namespace tlv::http::plug {

void update_state_init(std::function<void()>) {}
std::optional<double> update_last_check() { return std::nullopt; }
void update_check() {}
std::optional<Json> update_status() { return std::nullopt; }
std::optional<Json> update_action(const Json&) { return std::nullopt; }

}  // namespace tlv::http::plug
