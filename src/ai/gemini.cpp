// The Gemini client: JSON answers from the model list with passes for a busy
// service, error texts for the user, and the key test.
#include <chrono>

#include "ai/ai.h"
#include "ai/internal.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "common/clock.h"
#include "net/net.h"

namespace tlv::ai {
namespace {

constexpr std::uint32_t kGenerateTimeoutMs = 300'000;
constexpr std::uint32_t kModelListTimeoutMs = 30'000;
// Tried from first to last when the user has chosen no model, so the order is the order of
// preference.
constexpr const char* kBuiltInModels[] = {
    "gemini-3.8-flash",      "gemini-3.6-flash",      "gemini-3-flash-preview",
    "gemini-3.5-flash-lite", "gemini-3.1-flash-lite",
};
// Indexed with pass - 1, so it needs an entry for every pass; the first entry is not waited for.
constexpr int kPassWaits[] = {0, 20, 45};  // seconds before passes 1, 2, 3

Json parsed_or_null(std::string_view body) { return peer_json_parse(body).value_or(Json()); }

// The answer of a 200 reply: the non-thought text parts joined, read as JSON.
Result<Json> read_answer(const std::string& model, std::string_view body) {
  const Json reply = parsed_or_null(body);
  std::string text;
  const Json parts = json_at(reply, "/candidates/0/content/parts");
  if (parts.is_array()) {
    for (const Json& part : parts) {
      if (!part.is_object()) continue;
      auto thought = part.find("thought");
      // Thought parts are the model's reasoning, not its answer; joined in, their text would spoil
      // the JSON.
      if (thought != part.end() && thought->is_boolean() && thought->get<bool>()) continue;
      auto piece = part.find("text");
      if (piece != part.end() && piece->is_string()) text += piece->get<std::string>();
    }
  }
  auto answer = ai_json_from_text(text);
  if (!answer) return fail(std::string(kGeminiFormat));
  // The member is looked up only after contains says it is there, since indexing a constant JSON
  // object with an absent key is undefined.
  Json usage = reply.is_object() && reply.contains("usageMetadata") ? reply["usageMetadata"] : Json();
  auto stamped = ai_reply_stamp(std::move(*answer), model, std::move(usage));
  if (!stamped) return fail(std::string(kGeminiFormat));
  return *stamped;
}

}  // namespace

// A chosen model stands alone: if it is busy or unknown, the built-in ones are not tried in its
// place.
std::vector<std::string> gemini_model_list(std::string_view model) {
  if (!model.empty()) return {std::string(model)};
  return {std::begin(kBuiltInModels), std::end(kBuiltInModels)};
}

// Turns a failed reply into a text for the user. gemini_generate also searches the result for
// "model", which works because the general text at the end quotes the service's message.
std::string gemini_error_text(std::uint32_t status, std::string_view body) {
  const Json message = json_at(parsed_or_null(body), "/error/message");
  const std::string text = message.is_string() ? message.get<std::string>() : "";
  // Gemini can report a bad key as a 400, so the message has to be read to tell it from other bad
  // requests.
  if (status == 400 && unicode::to_lower(text).find("api key") != std::string::npos) {
    return "la clave de Gemini no es válida (Ajustes → IA)";
  }
  if (status == 401 || status == 403) {
    return "la clave de Gemini no es válida o no tiene permiso (Ajustes → IA)";
  }
  if (status == 429) return std::string(kGeminiLimit);
  if (status >= 500 && status <= 504) return std::string(kGeminiBusy);
  return "Gemini respondió " + std::to_string(status) + ": " + first_chars(text, 300);
}

// Goes through the models in order, and through the whole list again while some are busy. The
// first 200 ends the search; an error that is neither about load nor an unknown model ends it at
// once.
Result<Json> gemini_generate(const std::string& job, const std::string& key,
                             const std::string& model, const Json& parts,
                             std::string_view step) {
  const std::string clean_key(unicode::trim(key));
  if (!header_value_safe(clean_key)) return fail(std::string(kGeminiKeyUnsafe));
  Json request = Json::object();
  request["contents"] = Json::array({Json{{"parts", parts}}});
  // Asks the service for JSON output, and the low temperature keeps the answers steadier.
  request["generationConfig"] = Json{{"responseMimeType", "application/json"}, {"temperature", 0.2}};
  const std::string body = json_compact(request);
  const std::vector<std::string> headers = {"x-goog-api-key: " + clean_key,
                                            "Content-Type: application/json"};
  const std::vector<std::string> models = gemini_model_list(model);
  // With another provider waiting, falling back is quicker than sleeping, so there is one pass.
  // Otherwise three passes add up to 65 seconds of waiting, 20 and then 45.
  const int passes = ai_fallback_follows() ? 1 : 3;
  std::string last_error;
  for (int pass = 1; pass <= passes; ++pass) {
    if (pass > 1) {
      const int wait = kPassWaits[pass - 1];
      jobs::job_progress(job, "Gemini está ocupado; reintento en " + std::to_string(wait) + " s", 55);
      sleep_for(std::chrono::seconds(wait));
    }
    // Starts afresh on each pass, so only models found busy in this pass can cause another.
    bool busy = false;
    for (const std::string& m : models) {
      if (!path_name_safe(m)) return fail(std::string(kGeminiModelUnsafe));
      jobs::job_progress(job, std::string(step) + " " + m, 60);
      const std::string url =
          std::string(kGeminiRoot) + "/v1beta/models/" + m + ":generateContent";
      auto reply = net::http_request_buffered("POST", url, headers, body, kGenerateTimeoutMs);
      // A request that got no reply at all ends the call: neither the other models nor later
      // passes are tried.
      if (!reply) return fail(reply.error());
      // Final even if the answer turns out unreadable; the next model is not asked.
      if (reply->status == 200) return read_answer(m, reply->body);
      last_error = gemini_error_text(reply->status, reply->body);
      const std::uint32_t s = reply->status;
      const bool skip_busy = s == 429 || (s >= 500 && s <= 504);
      // A 404, or a 400 whose text mentions a model, means this name is not usable, which says
      // nothing about the next one.
      const bool skip_unknown =
          s == 404 || (s == 400 && unicode::to_lower(last_error).find("model") != std::string::npos);
      if (!skip_busy && !skip_unknown) return fail(last_error);
      log_line(one_line("[IA] " + m + ": " + last_error));
      if (skip_busy) busy = true;
    }
    // Waiting helps only a busy service. If every model was merely unknown, another pass would
    // give the same replies.
    if (!busy) break;
  }
  return fail(last_error);
}

// Returns the short name as gemini_generate puts it in the address:
// "models/gemini-3-flash-preview" becomes "gemini-3-flash-preview". Entries without "gemini" in
// the name give nothing.
std::optional<std::string> gemini_model_name(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) return std::nullopt;
  // A view into the entry's own string, valid while the entry lives; the return makes a copy.
  std::string_view rest = name->get_ref<const std::string&>();
  while (rest.starts_with("models/")) rest.remove_prefix(7);
  if (rest.find("gemini") == std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

// Lists the models a key can see, which also serves to test the key. A 200 without a readable list
// gives an empty vector, not an error.
Result<std::vector<std::string>> gemini_models(const std::string& key) {
  const std::string clean_key(unicode::trim(key));
  if (clean_key.empty()) return fail("escribe tu clave primero");
  if (!header_value_safe(clean_key)) return fail(std::string(kGeminiKeyUnsafe));
  auto reply = net::http_request_buffered("GET", std::string(kGeminiRoot) + "/v1beta/models?pageSize=200",
                                          {"x-goog-api-key: " + clean_key}, "",
                                          kModelListTimeoutMs);
  if (!reply) return fail(reply.error());
  if (reply->status != 200) return fail(gemini_error_text(reply->status, reply->body));
  std::vector<std::string> names;
  const Json list = json_at(parsed_or_null(reply->body), "/models");
  if (list.is_array()) {
    for (const Json& entry : list) {
      if (auto name = gemini_model_name(entry)) names.push_back(std::move(*name));
    }
  }
  return names;
}

}  // namespace tlv::ai
