// Montage director, as the routes reach it.
#include "http/plugs.h"

namespace tlv::http::plug {

std::optional<Json> director_plan_route(const Json&) { return std::nullopt; }
Result<Json> director_understand(const std::string&) { return fail(kNotYet); }

}  // namespace tlv::http::plug
