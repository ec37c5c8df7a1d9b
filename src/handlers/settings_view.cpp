// The settings page's view and save. Stored secrets never leave the program:
// the view says only whether each one is set.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/unicode.h"
#include "clips/clips.h"
#include "handlers/handlers.h"
#include "os/file_lock.h"

namespace tlv::handlers {
namespace {

struct Pair {
  std::string_view section;
  std::string_view key;
};

// The pairs the page may write, in the order they are written.
constexpr std::array<Pair, 28> kAccepted{{
    {"general", "carpeta_salida"},
    {"general", "mirvo"},
    {"general", "firma"},
    {"video", "formato_vertical"},
    {"video", "velocidad_lenta"},
    {"video", "suavizado"},
    {"video", "cuadros_lentos"},
    {"video", "marca_animada"},
    {"video", "audio"},
    {"video", "audio_lento"},
    {"video", "codificador"},
    {"video", "segundos_antes"},
    {"video", "segundos_despues"},
    {"ia", "clave_gemini"},
    {"ia", "modelo"},
    {"ia", "cuadros_por_segundo"},
    {"ia", "usar_gemini"},
    {"ia", "usar_cloudflare"},
    {"ia", "primero"},
    {"ia", "cloudflare_cuenta"},
    {"ia", "cloudflare_token"},
    {"ia", "cloudflare_modelo"},
    {"ffmpeg", "ruta"},
    {"musica", "jamendo_client_id"},
    {"youtube", "client_id"},
    {"youtube", "client_secret"},
    {"tiktok", "client_key"},
    {"tiktok", "client_secret"},
}};

// The settings read as numbers, with the limits their readers hold them
// within: a value outside would be used as another, a text as the default.
struct NumberField {
  std::string_view section;
  std::string_view key;
  double low;
  double high;
  bool whole;
};

constexpr std::array<NumberField, 4> kNumbers{{
    {"video", "velocidad_lenta", clips::kSlowSpeedLow, clips::kSlowSpeedHigh, false},
    {"video", "segundos_antes", clips::kKeptSecondsLow, clips::kKeptSecondsHigh, false},
    {"video", "segundos_despues", clips::kKeptSecondsLow, clips::kKeptSecondsHigh, false},
    {"ia", "cuadros_por_segundo", ai::kGeminiFpsLow, ai::kGeminiFpsHigh, true},
}};

std::string shortest(double number) {
  std::array<char, 32> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  return std::string(digits.data(), end);
}

// Why a number setting's text would not take effect as written; an empty
// text is fine (the default applies, as the page's hints say).
std::optional<std::string> number_fault(const Pair& pair, std::string_view cleaned) {
  for (const NumberField& field : kNumbers) {
    if (field.section != pair.section || field.key != pair.key) continue;
    if (cleaned.empty()) return std::nullopt;
    const std::optional<double> number = setting_number(cleaned);
    if (number && *number >= field.low && *number <= field.high &&
        (!field.whole || std::floor(*number) == *number)) {
      return std::nullopt;
    }
    return std::string(field.whole ? "debe ser un número entero de " : "debe ser un número de ") +
           shortest(field.low) + " a " + shortest(field.high);
  }
  return std::nullopt;
}

// "No se pudo guardar a, b: why; c: why." for the keys refused, grouped by
// their reason in the order met.
std::string refusal_text(const std::vector<std::pair<std::string_view, std::string>>& refused) {
  std::vector<std::pair<std::string, std::string>> groups;  // keys, reason
  for (const auto& [key, reason] : refused) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.second == reason; });
    if (group == groups.end()) {
      groups.emplace_back(std::string(key), reason);
    } else {
      group->first += ", ";
      group->first += key;
    }
  }
  std::string text = "No se pudo guardar ";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += "; ";
    text += groups[i].first + ": " + groups[i].second;
  }
  return text + ".";
}

constexpr std::string_view kClientJsonError =
    "Ese JSON no trae client_id y client_secret (descarga el del cliente «App de escritorio»)";

bool is_set(const Settings& s, std::string_view section, std::string_view key) {
  return !unicode::trim(setting_get(s, section, key)).empty();
}

// The last four characters (code points) of the trimmed key, in key order.
std::string key_end(std::string_view key) {
  key = unicode::trim(key);
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < key.size();) {
    starts.push_back(pos);
    utf8_decode(key, pos);
  }
  const std::size_t from = starts.size() > 4 ? starts[starts.size() - 4] : 0;
  return std::string(key.substr(from));
}

std::string on_by_default(const Settings& s, std::string_view key) {
  std::string value = setting_get(s, "ia", key);
  return unicode::trim(value).empty() ? std::string("si") : value;
}

Json stored(const Settings& s, std::string_view section,
            std::initializer_list<std::string_view> keys) {
  Json out = Json::object();
  for (const std::string_view key : keys) out[std::string(key)] = setting_get(s, section, key);
  return out;
}

// A Google OAuth client file pasted whole into the client ID field: the two
// texts of its "installed" (else "web") object, or absent.
std::optional<std::pair<std::string, std::string>> pasted_client(const std::string& text) {
  const Json file = json_parse(text).value_or(Json());
  const Json* client = nullptr;
  if (file.is_object()) {
    const auto installed = file.find("installed");
    const auto web = file.find("web");
    if (installed != file.end() && installed->is_object()) {
      client = &*installed;
    } else if (web != file.end()) {
      client = &*web;
    }
  }
  if (client == nullptr || !client->is_object()) return std::nullopt;
  const auto id = client->find("client_id");
  const auto secret = client->find("client_secret");
  if (id == client->end() || secret == client->end() || !id->is_string() || !secret->is_string()) {
    return std::nullopt;
  }
  return std::make_pair(id->get<std::string>(), secret->get<std::string>());
}

}  // namespace

Json settings_json() {
  const Settings s = settings_load();
  const std::string gemini_key = setting_get(s, "ia", "clave_gemini");
  Json view = Json::object();
  view["general"] = stored(s, "general", {"carpeta_salida", "mirvo", "firma"});
  view["video"] =
      stored(s, "video",
             {"formato_vertical", "velocidad_lenta", "suavizado", "cuadros_lentos", "marca_animada",
              "audio", "audio_lento", "codificador", "segundos_antes", "segundos_despues"});
  Json ia = Json::object();
  ia["tiene_clave"] = !unicode::trim(gemini_key).empty();
  ia["clave_fin"] = key_end(gemini_key);
  ia["modelo"] = setting_get(s, "ia", "modelo");
  ia["cuadros_por_segundo"] = setting_get(s, "ia", "cuadros_por_segundo");
  ia["usar_gemini"] = on_by_default(s, "usar_gemini");
  ia["usar_cloudflare"] = on_by_default(s, "usar_cloudflare");
  ia["primero"] = setting_get(s, "ia", "primero");
  ia["cloudflare_cuenta"] = setting_get(s, "ia", "cloudflare_cuenta");
  ia["cloudflare_modelo"] = setting_get(s, "ia", "cloudflare_modelo");
  ia["tiene_secreto"] = is_set(s, "ia", "cloudflare_token");
  view["ia"] = std::move(ia);
  view["ffmpeg"] = stored(s, "ffmpeg", {"ruta"});
  view["musica"] = stored(s, "musica", {"jamendo_client_id"});
  view["youtube"] = Json{{"client_id", setting_get(s, "youtube", "client_id")},
                         {"tiene_secreto", is_set(s, "youtube", "client_secret")}};
  view["tiktok"] = Json{{"client_key", setting_get(s, "tiktok", "client_key")},
                        {"tiene_secreto", is_set(s, "tiktok", "client_secret")}};
  // A file too large to use was read as the template: the tab says so
  // before the user changes anything, with the advice a save would give.
  if (settings_file_too_large()) {
    view["aviso"] = "Se usan los ajustes de fábrica: " + std::string(kSettingsTooLarge) + ".";
  }
  return view;
}

Json settings_save(const Json& body_in) {
  Json body = body_in;
  if (body.is_object() && body.contains("youtube") && body["youtube"].is_object()) {
    Json& youtube = body["youtube"];
    const auto id = youtube.find("client_id");
    if (id != youtube.end() && id->is_string() &&
        unicode::trim(id->get_ref<const std::string&>()).starts_with("{")) {
      const auto client = pasted_client(id->get<std::string>());
      if (!client) return Json{{"ok", false}, {"msg", kClientJsonError}};
      youtube["client_id"] = client->first;
      youtube["client_secret"] = client->second;
    }
  }

  // A file too large to use cannot be rewritten without losing what it
  // holds: every key would fail for the same reason, which is said once.
  if (settings_file_too_large()) {
    log_line("[AJUSTES] 0 valores guardados");
    return Json{{"ok", false}, {"msg", "No se pudo guardar: " + std::string(kSettingsTooLarge) + "."}};
  }

  int saved = 0;
  int failed = 0;
  // The keys whose value could not be stored as written, each with why.
  std::vector<std::pair<std::string_view, std::string>> refused;
  if (body.is_object()) {
    for (const Pair& pair : kAccepted) {
      const auto section = body.find(std::string(pair.section));
      if (section == body.end() || !section->is_object()) continue;
      const auto value = section->find(std::string(pair.key));
      if (value == section->end() || value->is_null()) continue;
      const std::string text =
          value->is_string() ? value->get<std::string>() : json_compact(*value);
      const std::string cleaned = setting_value_clean(text);
      std::optional<std::string> fault = setting_value_fault(cleaned);
      if (!fault) fault = number_fault(pair, cleaned);
      if (fault) {
        ++failed;
        refused.emplace_back(pair.key, std::move(*fault));
        continue;
      }
      if (const Status set = setting_set(pair.section, pair.key, text)) {
        ++saved;
      } else if (set.error() == os::kLockBusy) {
        // Another copy holds the file's turn: said as it is, and no other
        // key waits for it again.
        log_line("[AJUSTES] " + std::to_string(saved) + " valores guardados");
        return Json{{"ok", false}, {"msg", set.error()}};
      } else {
        ++failed;
      }
    }
  }
  log_line("[AJUSTES] " + std::to_string(saved) + " valores guardados");
  if (!refused.empty()) return Json{{"ok", false}, {"msg", refusal_text(refused)}};
  if (failed > 0) {
    // Never report a save that did not happen.
    const std::string n = std::to_string(failed);
    return Json{{"ok", false},
                {"msg", failed == 1 ? "No se pudo guardar 1 ajuste; revisa que el archivo de "
                                      "ajustes no esté bloqueado ni el disco lleno."
                                    : "No se pudieron guardar " + n +
                                          " ajustes; revisa que el archivo de ajustes no esté "
                                          "bloqueado ni el disco lleno."}};
  }
  return Json{{"ok", true}, {"msg", "Ajustes guardados"}};
}

}  // namespace tlv::handlers
