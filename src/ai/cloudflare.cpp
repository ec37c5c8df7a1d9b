// The Cloudflare Workers AI client: one chat request (with the
// chat-completions form after a 400 or 422), error texts and the key test.

#include "ai/ai.h"
#include "ai/internal.h"
#include "base/text.h"
#include "base/unicode.h"
#include "net/net.h"

namespace tlv::ai {
namespace {

// Applies to each request. A run that falls through to the second form can therefore wait twice,
// up to eight minutes in all.
constexpr std::uint32_t kRunTimeoutMs = 240'000;
constexpr std::uint32_t kTestTimeoutMs = 30'000;
constexpr std::string_view kSystemMessage =
    "Eres editor de videos de Call of Duty: Warzone para redes sociales. Respondes SOLO con JSON "
    "válido, en español de México.";
constexpr std::string_view kLimitText =
    "se acabó lo gratis de hoy en Cloudflare (se reinicia a las 6 de la tarde, hora de México)";

// A body that is not JSON becomes null, so error pages and cut replies go through the same lookups
// as a reply lacking the member.
Json parsed_or_null(std::string_view body) { return peer_json_parse(body).value_or(Json()); }

// The account and token as they go out, refused when they would change the
// request's address or headers.
Status check_connection(const std::string& account, const std::string& token) {
  // The account fills a single segment of the address, so a slash is refused on top of the general
  // path check.
  if (!path_name_safe(account) || account.find('/') != std::string::npos) {
    return fail(std::string(kCloudflareAccountUnsafe));
  }
  if (!header_value_safe(token)) return fail(std::string(kCloudflareTokenUnsafe));
  return {};
}

}  // namespace

// Turns a failed reply into a text for the user. The order of the tests matters: the status
// decides first, and the service's own words are searched only where the status leaves doubt.
std::string cloudflare_error_text(std::uint32_t status, std::string_view body) {
  const Json message = json_at(parsed_or_null(body), "/errors/0/message");
  const std::string text = message.is_string() ? message.get<std::string>() : "";
  const std::string lower = unicode::to_lower(text);
  if (status == 401 || status == 403) {
    return "el token de Cloudflare no es válido o no tiene permiso de Workers AI (Ajustes → IA)";
  }
  // A 404 can mean the model or the account; only a message that mentions a model points to the
  // former.
  if (status == 404) {
    if (lower.find("model") != std::string::npos) {
      return "ese modelo de Cloudflare no existe (Ajustes → IA → Modelo de Cloudflare)";
    }
    return "no se encontró tu cuenta de Cloudflare: revisa el ID de cuenta (Ajustes → IA)";
  }
  // The message counts as much as the status: a 400 that speaks of neurons is reported as the
  // daily limit too. The search runs on lower-case text, so capitals make no difference.
  if (status == 429 || lower.find("neuron") != std::string::npos ||
      lower.find("quota") != std::string::npos || lower.find("limit") != std::string::npos) {
    return std::string(kLimitText);
  }
  // The service's message is cut to 300 characters, and is empty if the body had none.
  return "Cloudflare respondió " + std::to_string(status) + ": " + first_chars(text, 300);
}

// Sends the native form first and the chat-completions form only after a 400 or 422. The content
// is either a plain string or an array of text and image entries; both fit the same user message.
Result<Json> cloudflare_run(const CloudflareConnection& connection, const Json& content,
                            std::uint32_t token_limit) {
  const std::string account(unicode::trim(connection.account));
  const std::string token(unicode::trim(connection.token));
  // Has to come before the address and headers are put together, as both values go into them
  // unescaped.
  TLV_TRY(check_connection(account, token));
  if (!path_name_safe(connection.model)) return fail(std::string(kCloudflareModelUnsafe));

  Json messages = Json::array();
  messages.push_back(Json{{"role", "system"}, {"content", std::string(kSystemMessage)}});
  messages.push_back(Json{{"role", "user"}, {"content", content}});
  const std::vector<std::string> headers = {"Authorization: Bearer " + token,
                                            "Content-Type: application/json"};
  const std::string base = std::string(kCloudflareRoot) + "/accounts/" + account + "/ai/";

  // In this form the model is part of the address, not of the body.
  Json run = Json::object();
  run["messages"] = messages;
  run["max_tokens"] = token_limit;
  run["temperature"] = 0.2;
  auto reply = net::http_request_buffered("POST", base + "run/" + connection.model, headers,
                                          json_compact(run), kRunTimeoutMs);
  if (!reply) return fail(reply.error());

  std::string text;
  Json usage;
  if (reply->status == 200) {
    const Json body = parsed_or_null(reply->body);
    const Json response = json_at(body, "/result/response");
    // The model's answer arrives either as text or as JSON already parsed. The latter is written
    // back to text so that both go through ai_json_from_text below.
    if (response.is_string()) {
      text = response.get<std::string>();
    } else if (!response.is_null()) {
      text = json_compact(response);
    }
    usage = json_at(body, "/result/usage");
  } else if (reply->status == 400 || reply->status == 422) {
    // The same messages and limits, but the model's name moves into the body and the address is
    // common to all models.
    Json chat = Json::object();
    chat["model"] = connection.model;
    chat["messages"] = messages;
    chat["max_tokens"] = token_limit;
    chat["temperature"] = 0.2;
    auto second = net::http_request_buffered("POST", base + "v1/chat/completions", headers,
                                             json_compact(chat), kRunTimeoutMs);
    if (!second) return fail(second.error());
    // From here on the second reply decides; the first one's 400 or 422 is no longer reported.
    if (second->status != 200) return fail(cloudflare_error_text(second->status, second->body));
    const Json body = parsed_or_null(second->body);
    const Json answer = json_at(body, "/choices/0/message/content");
    // An answer of another kind leaves the text empty, and it is judged by the same parsing step
    // as a malformed one.
    if (answer.is_string()) text = answer.get<std::string>();
    usage = json_at(body, "/usage");
  } else {
    return fail(cloudflare_error_text(reply->status, reply->body));
  }

  auto value = ai_json_from_text(text);
  if (!value) return fail(std::string(kCloudflareFormat));
  // Records the model and the token usage in the answer; a value that cannot take the stamp is
  // reported as a wrong format.
  auto stamped = ai_reply_stamp(std::move(*value), connection.model + " (Cloudflare)", usage);
  if (!stamped) return fail(std::string(kCloudflareFormat));
  return *stamped;
}

// Entries that are not objects or have no string name are passed over, and a result that is not an
// array gives an empty list.
std::vector<std::string> cloudflare_model_names(const Json& result) {
  std::vector<std::string> names;
  if (!result.is_array()) return names;
  for (const Json& entry : result) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    if (name != entry.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

// Checks the connection by listing text models, which needs a valid account and token but runs no
// model. The inputs are trimmed first, so spaces from pasting do no harm.
Result<std::string> cloudflare_test(const std::string& account, const std::string& token) {
  const std::string clean_account(unicode::trim(account));
  const std::string clean_token(unicode::trim(token));
  // Asked before the safety check so that an unfilled field gets a plain request to fill it.
  if (clean_account.empty() || clean_token.empty()) {
    return fail("escribe el ID de cuenta y el token primero");
  }
  TLV_TRY(check_connection(clean_account, clean_token));
  auto reply = net::http_request_buffered(
      "GET",
      std::string(kCloudflareRoot) + "/accounts/" + clean_account +
          "/ai/models/search?per_page=100&task=Text%20Generation",
      {"Authorization: Bearer " + clean_token}, "", kTestTimeoutMs);
  if (!reply) return fail(reply.error());
  if (reply->status != 200) return fail(cloudflare_error_text(reply->status, reply->body));
  const std::vector<std::string> names =
      cloudflare_model_names(json_at(parsed_or_null(reply->body), "/result"));
  // Starts true for an empty list: with no names to compare, the default model cannot be called
  // absent.
  bool has_default = names.empty();
  for (const std::string& name : names) has_default = has_default || name == kCloudflareDefaultModel;
  if (has_default) {
    // Drops the first four characters of the default model's name for display; the constant must
    // be at least that long, or substr throws.
    return "¡Funciona! Se usará " + std::string(kCloudflareDefaultModel.substr(4));
  }
  // Reached when names came back but the default was not among them, so the count is shown and no
  // model is promised.
  return "¡Funciona! " + std::to_string(names.size()) + " modelos disponibles";
}

}  // namespace tlv::ai
