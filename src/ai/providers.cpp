// The configured AI connections, in the user's order.
#include "ai/ai.h"
#include "base/text.h"
#include "base/unicode.h"
#include "common/ascii.h"

namespace tlv::ai {
namespace {

// Each thread has its own copy, starting as false: a value set on one thread is not seen by work
// handed to another.
thread_local bool t_fallback_follows = false;

std::string trimmed(const Settings& settings, std::string_view key) {
  return std::string(unicode::trim(setting_get(settings, "ia", key)));
}

}  // namespace

// Whatever is not Gemini is named Cloudflare, so a further kind of connection needs its own branch
// here.
std::string_view provider_name(const AiProvider& provider) {
  return std::holds_alternative<GeminiConnection>(provider) ? "Gemini" : "Cloudflare";
}

// Blank counts as yes, so an empty switch leaves a provider on and its credentials decide. Words
// outside the list, such as "no" or "0", count as no.
bool setting_truthy(std::string_view value) {
  const std::string v = unicode::to_lower(unicode::trim(value));
  return v.empty() || v == "1" || v == "si" || v == "sí" || v == "yes" || v == "true";
}

// A provider is listed only when it is switched on and its credentials are filled in. An empty
// Gemini model is passed on as it is, while an empty Cloudflare one is replaced by the default
// here.
std::vector<AiProvider> ai_providers_from(const Settings& settings) {
  std::vector<AiProvider> list;
  const std::string key = trimmed(settings, "clave_gemini");
  const bool gemini = setting_truthy(setting_get(settings, "ia", "usar_gemini")) && !key.empty();
  if (gemini) list.push_back(GeminiConnection{key, trimmed(settings, "modelo")});

  const std::string account = trimmed(settings, "cloudflare_cuenta");
  const std::string token = trimmed(settings, "cloudflare_token");
  const bool cloudflare = setting_truthy(setting_get(settings, "ia", "usar_cloudflare")) &&
                          !account.empty() && !token.empty();
  if (cloudflare) {
    std::string model = trimmed(settings, "cloudflare_modelo");
    if (model.empty()) model = std::string(kCloudflareDefaultModel);
    list.push_back(CloudflareConnection{account, token, std::move(model)});
  }

  const std::string first = trimmed(settings, "primero");
  // Both must be in the list before the swap, or index 1 would not exist. Any other value of the
  // setting keeps Gemini first.
  if (gemini && cloudflare && first.size() == 10 && ascii_iequals(first, "cloudflare")) {
    std::swap(list[0], list[1]);
  }
  return list;
}

std::vector<AiProvider> ai_providers() { return ai_providers_from(settings_load()); }

bool ai_fallback_follows() { return t_fallback_follows; }
void set_ai_fallback_follows(bool value) { t_fallback_follows = value; }

// "/" is allowed because a name may have several segments, as in "@cf/org/name-1.0". "?", "#", "%"
// and blanks are refused, since in a URL they would start another part or an escape.
bool path_name_safe(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '@' || c == '/' || c == '-';
    if (!ok) return false;
  }
  // No "." or ".." segment either: the name stays where it was put.
  std::size_t start = 0;
  // In "a/.." the first turn checks "a" and the second, from index 2, checks "..". Whole segments
  // are compared, so "v1..2" passes.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// A carriage return or line feed would end the header and begin another. An empty value passes.
bool header_value_safe(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under 0x20; unsigned,
    // they pass.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

}  // namespace tlv::ai
