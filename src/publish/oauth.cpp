// Connecting an account: the authorisation-code flow with PKCE, the user's
// own OAuth application, and the loopback server as the redirect target.
#include <map>
#include <mutex>

#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"
#include "net/net.h"
#include "publish/internal.h"
#include "upd/sha.h"
#include "os/shell.h"

namespace tlv::publish {

namespace {

// What must be remembered between opening the browser and the return to the loopback server. The
// verifier stays here while only its challenge goes into the address, and the redirect is kept
// because the token request must repeat the one used for authorisation.
struct PendingAuthorization {
  std::string network;
  std::string verifier;  // 64 lower-case hex characters
  std::string redirect;
};

std::mutex& pending_lock() {
  static std::mutex lock;
  return lock;
}
// Keyed by the `state` sent with each attempt, so several attempts can wait at once, even for the
// same network. Access requires pending_lock.
std::map<std::string, PendingAuthorization>& pending() {
  static std::map<std::string, PendingAuthorization> map;
  return map;
}

std::mutex& browser_lock() {
  static std::mutex lock;
  return lock;
}
std::function<bool(const std::string&)>& browser_hook() {
  static std::function<bool(const std::string&)> hook;
  return hook;
}

bool browser_open(const std::string& address) {
  std::function<bool(const std::string&)> hook;
  {
    // The hook is copied under the lock and called after its release, so a slow hook blocks nobody
    // and a hook may itself call set_browser_open_for_tests.
    std::lock_guard hold(browser_lock());
    hook = browser_hook();
  }
  if (hook) return hook(address);
  return os::shell_open(address);
}

// Finds and removes the entry under one hold of the lock. Of two returns with the same state only
// one gets it, which makes each state good for a single token exchange.
std::optional<PendingAuthorization> pending_take(const std::string& state) {
  std::lock_guard hold(pending_lock());
  auto it = pending().find(state);
  if (it == pending().end()) return std::nullopt;
  auto entry = std::move(it->second);
  pending().erase(it);
  return entry;
}

// Looks without removing, for the refusal path of oauth_callback, where the attempt has to stay
// usable.
std::optional<std::string> pending_network(const std::string& state) {
  std::lock_guard hold(pending_lock());
  auto it = pending().find(state);
  if (it == pending().end()) return std::nullopt;
  return it->second.network;
}

constexpr std::string_view kStale =
    "El enlace ya se usó o caducó. Vuelve a presionar «Conectar» en Tolvana.";

// The state and challenge are appended unencoded because their hex or base64url characters need no
// escaping in a query. The client id, redirect and scope can contain ":", "/" or other reserved
// characters and are percent-encoded.
std::string authorize_address(const std::string& network, const ClientCredentials& credentials,
                              const std::string& redirect, const std::string& state,
                              const std::string& challenge) {
  if (network == "youtube")
    return std::string(kGoogleAuthorize) + "?client_id=" + percent_encode(credentials.id) +
           "&redirect_uri=" + percent_encode(redirect) + "&response_type=code" +
           "&scope=" + percent_encode(kYoutubeUploadScope) + "&access_type=offline" +
           "&prompt=consent" + "&state=" + state + "&code_challenge=" + challenge +
           "&code_challenge_method=S256";
  return std::string(kTiktokAuthorize) + "?client_key=" + percent_encode(credentials.id) +
         "&scope=" + percent_encode("user.info.basic,video.upload") + "&response_type=code" +
         "&redirect_uri=" + percent_encode(redirect) + "&state=" + state +
         "&code_challenge=" + challenge + "&code_challenge_method=S256";
}

// The display name from TikTok's user information; absent when the request
// failed, null when the answer lacks it.
std::optional<Json> tiktok_display_name(const std::string& access_token) {
  auto reply = net::http_request_buffered("GET", kTiktokUserInfo,
                                          {"Authorization: Bearer " + access_token}, "", 20000);
  if (!reply) return std::nullopt;
  // A body that does not parse becomes null and fails the checks below, so it counts as an answer
  // without a name, not as a failed request. Each level is checked to be an object before the next
  // is read.
  auto body = json_parse(reply->body).value_or(Json());
  if (body.is_object() && body.contains("data") && body["data"].is_object() &&
      body["data"].contains("user") && body["data"]["user"].is_object() &&
      body["data"]["user"].contains("display_name"))
    return body["data"]["user"]["display_name"];
  return Json(nullptr);
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, so multi-byte characters become several escapes: "ñ" in UTF-8 gives
  // "%C3%B1" and a space gives "%20", not "+". The unsigned type keeps the digit index within 0 to
  // 15.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

// Only the values are encoded. Names are copied as given, so callers must pass names that need no
// escaping, as the fixed ones in oauth_callback do.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + percent_encode(value);
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes becomes 24 bits, read as four 6-bit indexes from the top: "Man"
  // gives "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                      std::uint8_t(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(n >> shift) & 63]);
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte needs two characters and two bytes need three, the missing low bits being
  // zero: "M" gives "TQ" and "Ma" gives "TWE". No "=" is added.
  if (rest == 1) {
    std::uint32_t n = std::uint8_t(bytes[i]) << 16;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
  } else if (rest == 2) {
    std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
  }
  return out;
}

// The 32-byte digest becomes 43 characters of base64url for YouTube and 64 hex digits otherwise.
// The form has to fit the network, since the server compares it with its own computation from the
// verifier sent later.
std::string pkce_challenge(const std::string& network, std::string_view verifier) {
  auto digest = upd::sha256(verifier);
  std::string_view bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
  return network == "youtube" ? base64url(bytes) : hex_lower(bytes);
}

std::string redirect_address(const std::string& network, std::uint16_t port) {
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  return network == "youtube" ? base : base + "oauth/tiktok/";
}

// Starts an attempt and returns without waiting for consent; oauth_callback completes it when the
// browser comes back. Missing credentials end it before anything is stored or opened.
Json network_connect(const std::string& network, std::uint16_t port) {
  auto credentials = network_client_credentials(network);
  if (credentials.id.empty() || credentials.secret.empty())
    return Json{{"ok", false},
                {"msg", "Primero pega las claves de tu app en Ajustes → Redes (y presiona Guardar)."}};
  // Both come from the system's secure random source.
  std::string state = random_id();
  std::string verifier = random_id() + random_id();
  std::string redirect = redirect_address(network, port);
  std::string address = authorize_address(network, credentials, redirect, state,
                                          pkce_challenge(network, verifier));
  {
    std::lock_guard hold(pending_lock());
    // Stored before the browser opens: the return can arrive on another thread at once, and
    // without this entry it would be answered as stale.
    pending()[state] = PendingAuthorization{network, verifier, redirect};
  }
  // Clears the failure of an earlier attempt so the page does not show it beside the new one.
  network_error_set(network, std::nullopt);
  bool opened = browser_open(address);
  log_line("[REDES] conectando " + network + " (se abrió el navegador: " +
           (opened ? "true" : "false") + ")");
  return Json{{"ok", true},
              {"url", address},
              {"msg", "Se abrió tu navegador: inicia sesión y da permiso a Tolvana."}};
}

std::string oauth_result_page(bool success, const std::string& message) {
  std::string escaped;
  for (char c : message) {
    // The message can include text from the server or the returned address, so "<" is replaced to
    // show as a character and not begin a tag: "a<b" becomes "a&lt;b".
    if (c == '<')
      escaped += "&lt;";
    else
      escaped.push_back(c);
  }
  std::string colour = success ? "#6BF59A" : "#FF6B5F";
  std::string heading = success ? "¡Listo!" : "No se pudo conectar";
  return "<!DOCTYPE html><meta charset=\"utf-8\"><title>Tolvana</title>"
         "<body style=\"background:#09080C;color:#EEEAF3;\n"
         "font:16px Segoe UI,sans-serif;display:grid;place-items:center;min-height:90vh;"
         "text-align:center\"><div>\n<img src=\"/img/emblema.png\" width=\"96\">"
         "<h2 style=\"color:" +
         colour + "\">" + heading + "</h2><p>" + escaped +
         "</p><p style=\"color:#7B708C\">Ya puedes cerrar esta\npestaña y volver a Tolvana.</p>"
         "</div>";
}

// Handles the browser's return and answers with the page to show. A refusal is recorded and leaves
// the attempt pending; otherwise the attempt is consumed, the code is exchanged for tokens, the
// refresh token is stored and the access token cached. Failures from the exchange onward are also
// recorded with network_error_set, while stale or mismatched returns change no recorded error.
std::string oauth_callback(const std::string& network, const std::optional<std::string>& code,
                           const std::optional<std::string>& state,
                           const std::optional<std::string>& error) {
  if (error) {
    // Only a return of an attempt this program started may change what the
    // page shows; the attempt stays pending.
    auto owner = state ? pending_network(*state) : std::nullopt;
    if (!owner || *owner != network) return oauth_result_page(false, std::string(kStale));
    network_error_set(network, "No diste permiso (" + *error + ")");
    return oauth_result_page(false, "No se dio el permiso (" + *error + ").");
  }
  // Taken before the code is checked, so a return with a known state but no code uses the attempt
  // up as well. The same holds for a state that belongs to the other network: the user has to
  // start again.
  auto entry = state ? pending_take(*state) : std::nullopt;
  if (!state || !code || !entry) return oauth_result_page(false, std::string(kStale));
  if (entry->network != network)
    return oauth_result_page(false, "El enlace no corresponde a esta red.");

  auto credentials = network_client_credentials(network);
  const bool youtube = network == "youtube";
  std::vector<std::pair<std::string, std::string>> form;
  if (youtube)
    form = {{"code", *code},
            {"client_id", credentials.id},
            {"client_secret", credentials.secret},
            {"redirect_uri", entry->redirect},
            {"grant_type", "authorization_code"},
            {"code_verifier", entry->verifier}};
  else
    form = {{"client_key", credentials.id},
            {"client_secret", credentials.secret},
            {"code", *code},
            {"grant_type", "authorization_code"},
            {"redirect_uri", entry->redirect},
            {"code_verifier", entry->verifier}};
  // The redirect and verifier in the form are those saved by network_connect, not recomputed, so
  // they match the authorisation request even if the port has since changed.
  auto reply = net::http_request_buffered(
      "POST", youtube ? kGoogleToken : kTiktokToken,
      {"Content-Type: application/x-www-form-urlencoded"}, form_urlencode(form), 30000);
  if (!reply) {
    network_error_set(network, reply.error());
    return oauth_result_page(false, reply.error());
  }
  Json body = json_parse(reply->body).value_or(Json());
  // The presence of a refresh token decides success; the reply's status is not consulted here.
  // Without one, the most detailed text available is used: "error_description", then "error", then
  // "message", then a fixed phrase.
  auto refresh = json_text_member(body, "refresh_token");
  if (!refresh) {
    std::string message = json_text_member(body, "error_description")
                              .or_else([&] { return json_text_member(body, "error"); })
                              .or_else([&] { return json_text_member(body, "message"); })
                              .value_or("respuesta sin permiso");
    log_line("[REDES] " + network + ": no se obtuvo el permiso: " + one_line(message));
    network_error_set(network, message);
    return oauth_result_page(false, message);
  }
  auto access = json_text_member(body, "access_token");
  // For YouTube this stays empty, so the stored account holds just the token and the connection
  // time.
  Json extras = Json::object();
  if (!youtube) {
    extras["open_id"] = body.contains("open_id") ? body["open_id"] : Json(nullptr);
    // The name is optional: without an access token, or when the request fails, "cuenta" is left
    // out and the connection still goes ahead. An answer lacking the name stores null.
    if (access)
      if (auto name = tiktok_display_name(*access)) extras["cuenta"] = *name;
  }
  auto saved = network_token_save(network, *refresh, extras);
  if (!saved) {
    // Never "conectado" when nothing was stored.
    log_line("[REDES] " + network + ": " + saved.error());
    network_error_set(network, saved.error());
    return oauth_result_page(false, saved.error());
  }
  // Cached only after the account was saved, so a failed save leaves no new access token behind
  // for a connection reported as failed. A missing "expires_in" is passed on as null.
  if (access) access_token_store(network, *access, body.value("expires_in", Json()));
  network_error_set(network, std::nullopt);
  log_line("[REDES] " + network + " conectado");
  return oauth_result_page(true, youtube ? "Tolvana ya puede subir videos a tu canal de YouTube."
                                         : "Tolvana ya puede mandar videos a tu bandeja de TikTok.");
}

// Passing an empty function restores the system browser, because browser_open tests the hook
// before calling it.
void set_browser_open_for_tests(std::function<bool(const std::string&)> open) {
  std::lock_guard hold(browser_lock());
  browser_hook() = std::move(open);
}

// Afterwards a return from any earlier attempt finds no entry and gets the stale-link page.
void pending_reset() {
  std::lock_guard hold(pending_lock());
  pending().clear();
}

// Clears the three stores one after another, not as one step, so no connection should be running
// meanwhile. The browser hook is not among them and has to be reset separately.
void publish_reset_for_tests() {
  pending_reset();
  token_cache_reset();
  errors_reset();
}

}  // namespace tlv::publish
