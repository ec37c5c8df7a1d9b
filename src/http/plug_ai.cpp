// AI services, as the routes reach them.
#include "ai/ai.h"
#include "http/plugs.h"

namespace tlv::http::plug {

// Passes the routes' AI calls on to the ai module with their arguments unchanged.
// ai_provider_kinds alone does some work: it turns the list of providers into names, in the same
// order.
bool ai_cache_delete(const std::string& id) { return ai::ai_cache_delete(id); }
Result<std::vector<std::string>> gemini_models(const std::string& key) {
  return ai::gemini_models(key);
}
Result<std::string> cloudflare_test(const std::string& account, const std::string& token) {
  return ai::cloudflare_test(account, token);
}
std::vector<std::string> ai_provider_kinds() {
  std::vector<std::string> kinds;
  for (const auto& provider : ai::ai_providers()) kinds.emplace_back(ai::provider_name(provider));
  return kinds;
}

}  // namespace tlv::http::plug
