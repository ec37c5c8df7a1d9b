// The stored network accounts, their client credentials, their last errors
// and the status the page shows.
#include <iterator>
#include <mutex>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "publish/internal.h"
#include "os/protect.h"

namespace tlv::publish {

namespace {

// Guards errors_map and nothing else. It is separate from accounts_lock, so reading or setting an
// error does not wait for a write of the accounts file.
std::mutex& errors_lock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, std::string>& errors_map() {
  static std::map<std::string, std::string> map;
  return map;
}

// The object without `key`; the last member takes its place.
Json without_member(const Json& object, const std::string& key) {
  Json out = Json::object();
  if (!object.contains(key)) return object;
  // The check above returned already if the key is absent, so the object has at least one member
  // here and std::prev is valid.
  auto last = std::prev(object.end());
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it == last) break;
    if (it.key() == key) {
      // Removing b from a, b, c, d writes a, then d in b's place, then c, and the loop stops on
      // reaching d. When the key is the last member itself, nothing is moved and the loop simply
      // ends before it.
      if (last.key() != key) out[last.key()] = last.value();
    } else {
      out[it.key()] = it.value();
    }
  }
  return out;
}

}  // namespace

// A plain std::mutex, so a thread that holds it must not take it again. network_token_save,
// network_account_update and network_disconnect each lock it themselves and cannot be called with
// it held; redes_json_load does not lock.
std::mutex& accounts_lock() {
  static std::mutex lock;
  return lock;
}

std::filesystem::path redes_json_path() { return data_dir() / "redes.json"; }

Json redes_json_load() {
  auto value = json_read_file(redes_json_path(), kCapDocument);
  if (!value || !value->is_object()) return Json::object();
  return *value;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type keeps b >> 4 within 0 to 15 for bytes of 0x80 and above; 0xAF gives "af".
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<std::string> hex_bytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // The even length checked at the start keeps i + 1 in range. "7F" gives 7 * 16 + 15 = 127.
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

Status network_token_save(const std::string& network, const std::string& refresh_token,
                          const Json& extras, const std::vector<std::string>& keep) {
  // Nothing is stored without protection: an empty "token" would silently
  // replace a working connection.
  auto sealed = os::protect(refresh_token);
  if (!sealed || sealed->empty())
    return fail("no se pudo proteger el permiso" +
                (sealed ? std::string() : " (" + sealed.error() + ")"));
  std::lock_guard hold(accounts_lock());
  Json accounts = redes_json_load();
  Json before = accounts.contains(network) ? accounts[network] : Json(nullptr);
  // The account is built anew, not merged: a member of the previous one survives only if `extras`
  // supplies it or `keep` names it. Reconnecting without `keep` therefore does not carry over the
  // old display name.
  Json account = Json::object();
  account["token"] = hex_lower(*sealed);
  account["conectado"] = local_time_text();
  if (extras.is_object())
    for (auto it = extras.begin(); it != extras.end(); ++it) account[it.key()] = it.value();
  // This runs last, so a name given both in `extras` and in `keep` ends with the previously stored
  // value, or null if there was none.
  for (const auto& name : keep)
    account[name] = before.is_object() && before.contains(name) ? before[name] : Json(nullptr);
  accounts[network] = std::move(account);
  auto written = json_write_atomic(redes_json_path(), accounts);
  if (!written) return fail("no se pudo guardar redes.json (" + written.error() + ")");
  return {};
}

Status network_account_update(const std::string& network,
                              const std::function<void(Json&)>& change) {
  std::lock_guard hold(accounts_lock());
  Json accounts = redes_json_load();
  // An unknown network fails here, before `change` is called or anything is written. `change`
  // itself runs with the accounts lock held, so it must not call a function that takes that lock.
  if (!accounts.contains(network)) return fail("la red no está conectada");
  change(accounts[network]);
  auto written = json_write_atomic(redes_json_path(), accounts);
  if (!written) return fail("no se pudo guardar redes.json (" + written.error() + ")");
  return {};
}

// Any key other than "youtube" gets the TikTok settings. Blank settings come back as empty
// strings, not as an error, so callers test both members before using them.
ClientCredentials network_client_credentials(const std::string& network) {
  Settings settings = settings_load();
  if (network == "youtube")
    return {std::string(trim(setting_get(settings, "youtube", "client_id"))),
            std::string(trim(setting_get(settings, "youtube", "client_secret")))};
  return {std::string(trim(setting_get(settings, "tiktok", "client_key"))),
          std::string(trim(setting_get(settings, "tiktok", "client_secret")))};
}

std::string network_display_name(const std::string& network) {
  return network == "youtube" ? "YouTube" : "TikTok";
}

// An absent text removes the entry, which network_status reports as null; a text replaces the
// previous one, so one error is held per network.
void network_error_set(const std::string& network, std::optional<std::string> text) {
  std::lock_guard hold(errors_lock());
  if (text)
    errors_map()[network] = std::move(*text);
  else
    errors_map().erase(network);
}

// Returns a copy made under the lock, so the caller can go through it while other threads set or
// clear errors.
std::map<std::string, std::string> network_errors() {
  std::lock_guard hold(errors_lock());
  return errors_map();
}

// Works on the accounts and errors handed in and takes neither lock; only the credentials are
// loaded here. A missing network or an account that is not an object yields null members, not a
// failure.
Json network_status(const Json& accounts, const std::map<std::string, std::string>& errors,
                    const std::string& network) {
  auto credentials = network_client_credentials(network);
  Json account = accounts.is_object() && accounts.contains(network) ? accounts[network] : Json();
  auto member = [&](const char* name) -> Json {
    if (account.is_object() && account.contains(name)) return account[name];
    return nullptr;
  };
  Json token = member("token");
  Json status = Json::object();
  status["configurada"] = !credentials.id.empty() && !credentials.secret.empty();
  // Means only that a sealed token is stored: it is neither unsealed nor tried against the
  // network.
  status["conectada"] = token.is_string() && !token.get<std::string>().empty();
  status["cuenta"] = member("cuenta");
  status["desde"] = member("conectado");
  if (auto it = errors.find(network); it != errors.end())
    status["error"] = it->second;
  else
    status["error"] = nullptr;
  return status;
}

Json network_disconnect(const std::string& network) {
  {
    // The inner block releases the accounts lock before the token cache is touched. A network that
    // was not stored leaves the object unchanged; it is still written, and the answer is still a
    // success.
    std::lock_guard hold(accounts_lock());
    Json accounts = without_member(redes_json_load(), network);
    auto written = json_write_atomic(redes_json_path(), accounts);
    if (!written) {
      log_line("[REDES] " + network + ": no se pudo guardar redes.json");
      return Json{{"ok", false}, {"msg", "No se pudo guardar redes.json: " + written.error()}};
    }
  }
  // Reached only once the file has been written. After a failed write the account is still stored,
  // so its cached access token is left alone too.
  access_token_forget(network);
  log_line("[REDES] " + network + " desconectado");
  return Json{{"ok", true},
              {"msg",
               "Desconectado. (Si quieres quitar el permiso por completo, hazlo también en tu "
               "cuenta de Google / TikTok.)"}};
}

void errors_reset() {
  std::lock_guard hold(errors_lock());
  errors_map().clear();
}

}  // namespace tlv::publish
