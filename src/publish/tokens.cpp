// Access tokens for uploads: from the cache while valid, else refreshed from
// the stored refresh token. One refresh per network at a time, so TikTok's
// rotating refresh token is never spent twice.
#include <map>
#include <mutex>

#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"
#include "net/net.h"
#include "publish/internal.h"
#include "os/protect.h"

namespace tlv::publish {

namespace {

std::mutex& refresh_lock(const std::string& network) {
  static std::mutex youtube, tiktok;
  return network == "youtube" ? youtube : tiktok;
}

// The stored refresh token in the clear; absent when there is none usable.
std::optional<std::string> stored_refresh_token(const std::string& network) {
  Json accounts = redes_json_load();
  if (!accounts.contains(network) || !accounts[network].is_object()) return std::nullopt;
  auto hex = json_text_member(accounts[network], "token");
  if (!hex) return std::nullopt;
  auto sealed = hex_bytes(*hex);
  if (!sealed || sealed->empty()) return std::nullopt;
  auto plain = os::unprotect(*sealed);
  if (!plain || !utf8_valid(*plain)) return std::nullopt;
  return *plain;
}

Result<std::string> refresh(const std::string& network) {
  auto refresh_token = stored_refresh_token(network);
  if (!refresh_token)
    return fail(network_display_name(network) +
                " no está conectado (Ajustes → Redes → Conectar)");
  auto credentials = network_client_credentials(network);
  const bool youtube = network == "youtube";
  std::vector<std::pair<std::string, std::string>> form;
  if (youtube)
    form = {{"client_id", credentials.id},
            {"client_secret", credentials.secret},
            {"refresh_token", *refresh_token},
            {"grant_type", "refresh_token"}};
  else
    form = {{"client_key", credentials.id},
            {"client_secret", credentials.secret},
            {"grant_type", "refresh_token"},
            {"refresh_token", *refresh_token}};
  auto reply = net::http_request_buffered(
      "POST", youtube ? kGoogleToken : kTiktokToken,
      {"Content-Type: application/x-www-form-urlencoded"}, form_urlencode(form), 30000);
  if (!reply) return fail(reply.error());
  Json body = json_parse(reply->body).value_or(Json());
  auto access = json_text_member(body, "access_token");
  if (!access) {
    std::string detail = json_text_member(body, "error_description")
                             .or_else([&] { return json_text_member(body, "error"); })
                             .value_or("");
    std::string text = "El permiso de " + network + " ya no es válido (" + detail +
                       "): vuelve a presionar «Conectar» en Ajustes → Redes";
    network_error_set(network, text);
    return fail(text);
  }
  if (!youtube) {
    if (auto rotated = json_text_member(body, "refresh_token")) {
      auto saved = network_token_save(network, *rotated, Json::object(), {"open_id", "cuenta"});
      // The old refresh token is spent now: without the new one stored, the
      // next refresh fails and the user has to connect again.
      if (!saved) log_line("[REDES] " + network + ": " + saved.error());
    }
  }
  access_token_store(network, *access, body.value("expires_in", Json()));
  return *access;
}

}  // namespace

Result<std::string> network_access_token(const std::string& network) {
  if (auto cached = access_token_cached(network)) return *cached;
  std::lock_guard hold(refresh_lock(network));
  // Whoever waited here finds the token the other caller just fetched.
  if (auto cached = access_token_cached(network)) return *cached;
  return refresh(network);
}

}  // namespace tlv::publish
