// AI services, as the routes reach them.
#include "http/plugs.h"

namespace tlv::http::plug {

bool ai_cache_delete(const std::string&) { return false; }
Result<std::vector<std::string>> gemini_models(const std::string&) { return fail(kNotYet); }
Result<std::string> cloudflare_test(const std::string&, const std::string&) {
  return fail(kNotYet);
}
std::vector<std::string> ai_provider_kinds() { return {}; }

}  // namespace tlv::http::plug
