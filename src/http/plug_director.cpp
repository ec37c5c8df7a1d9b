// Montage director, as the routes reach it.
#include "director/director.h"
#include "http/plugs.h"

namespace tlv::http::plug {

std::optional<Json> director_plan_route(const Json& recipe) {
  return director::director_plan_route(recipe);
}
Result<Json> director_understand(const std::string& request) {
  return director::director_understand(request);
}

}  // namespace tlv::http::plug
