// The walk over the configured connections with fallback, and the text
// question that every other subsystem asks through it.

#include "ai/ai.h"
#include "base/log.h"
#include "base/text.h"

namespace tlv::ai {
namespace {

// Applies to Cloudflare alone; the Gemini request carries no token limit.
constexpr std::uint32_t kAskTokenLimit = 2500;

std::string joined(const std::vector<std::string>& errors) {
  std::string out;
  for (const std::string& e : errors) {
    if (!out.empty()) out += kErrorSeparator;
    out += e;
  }
  return out;
}

// Clears the per-thread flag however the call ends.
struct FallbackFlag {
  // The flag belongs to the thread, so the provider call must run on the thread that built this
  // object.
  explicit FallbackFlag(bool follows) { set_ai_fallback_follows(follows); }
  ~FallbackFlag() { set_ai_fallback_follows(false); }
};

}  // namespace

// Tries the providers in order and returns the first success. When all fail, the error joins every
// provider's text, in the order tried.
Result<Json> ai_walk(const std::string& job, const std::vector<AiProvider>& providers,
                     const ProviderCall& call) {
  if (providers.empty()) return fail(std::string(kNoConnection));
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const std::string name(provider_name(providers[i]));
    if (i > 0) {
      jobs::job_progress(job, "Se usa el respaldo: " + name, 50);
      log_line(one_line("[IA] respaldo: " + name + " (" + joined(errors) + ")"));
    }
    // The lambda bounds the flag's life to this one call. With two providers it is true for the
    // first and false for the second, which makes gemini_generate do one pass in the first case
    // and up to three in the second.
    Result<Json> result = [&] {
      FallbackFlag flag(i + 1 < providers.size());
      return call(providers[i]);
    }();
    if (result) return result;
    // A cancelled job would otherwise start the next provider; its own error is returned without
    // the earlier ones.
    if (jobs::job_cancel_requested(job)) return fail(result.error());
    // With a single provider the name adds nothing, so the user sees the bare error.
    errors.push_back(providers.size() == 1 ? result.error()
                                           : name + ": " + result.error());
  }
  return fail(joined(errors));
}

// There is no job behind a text question, so the job id is empty throughout. The prompt goes to
// Gemini as one text part and to Cloudflare as a plain string.
Result<Json> ai_ask_text(const std::string& prompt) {
  return ai_walk("", ai_providers(), [&](const AiProvider& provider) -> Result<Json> {
    if (const auto* gemini = std::get_if<GeminiConnection>(&provider)) {
      return gemini_generate("", gemini->key, gemini->model, Json::array({Json{{"text", prompt}}}),
                             "Entendiendo con");
    }
    return cloudflare_run(std::get<CloudflareConnection>(provider), Json(prompt), kAskTokenLimit);
  });
}

}  // namespace tlv::ai
