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
#include "base/files.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/unicode.h"
#include "clips/clips.h"
#include "handlers/handlers.h"
#include "os/file_lock.h"
#include "os/path_form.h"
#include "upd/sha.h"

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

// Each accepted setting by the label of its field on the settings page: a
// refusal names the field the user sees, not the file's key.
struct Label {
  std::string_view section;
  std::string_view key;
  std::string_view label;
};

constexpr std::array<Label, 28> kLabels{{
    {"general", "carpeta_salida", "Carpeta de los videos"},
    {"general", "mirvo", "Carpeta de Mirvo"},
    {"general", "firma", "Firma en el video"},
    {"video", "formato_vertical", "Vertical (TikTok / Shorts)"},
    {"video", "velocidad_lenta", "Velocidad de la cámara lenta"},
    {"video", "suavizado", "Suavizado"},
    {"video", "cuadros_lentos", "Cámara lenta fluida"},
    {"video", "marca_animada", "Marca «TOLVANA» animada"},
    {"video", "audio", "Audio"},
    {"video", "audio_lento", "Audio en la cámara lenta"},
    {"video", "codificador", "Codificador"},
    {"video", "segundos_antes", "Segundos antes de la 1.ª baja"},
    {"video", "segundos_despues", "Segundos después de la última"},
    {"ia", "clave_gemini", "Clave de Gemini"},
    {"ia", "modelo", "Modelo de Gemini"},
    {"ia", "cuadros_por_segundo", "Cuadros por segundo (Gemini)"},
    {"ia", "usar_gemini", "Gemini (Google) · ve el video"},
    {"ia", "usar_cloudflare", "Cloudflare Workers AI · ve fotos del momento"},
    {"ia", "primero", "Con las dos"},
    {"ia", "cloudflare_cuenta", "ID de cuenta de Cloudflare"},
    {"ia", "cloudflare_token", "Token de Cloudflare"},
    {"ia", "cloudflare_modelo", "Modelo de Cloudflare"},
    {"ffmpeg", "ruta", "Ruta de ffmpeg.exe"},
    {"musica", "jamendo_client_id", "Client ID de Jamendo"},
    {"youtube", "client_id", "ID de cliente (o pega el JSON completo)"},
    {"youtube", "client_secret", "Secreto del cliente"},
    {"tiktok", "client_key", "Client key"},
    {"tiktok", "client_secret", "Client secret"},
}};

std::string_view field_label(const Pair& pair) {
  for (const Label& l : kLabels) {
    if (l.section == pair.section && l.key == pair.key) return l.label;
  }
  return pair.key;
}

// The settings whose readers act on a few words only: the page's choices
// for them, and nothing else, is what a save takes.
struct Choice {
  std::string_view section;
  std::string_view key;
  std::array<std::string_view, 4> words;  // unused places empty
};

constexpr std::array<Choice, 9> kChoices{{
    {"video", "formato_vertical", {"recorte", "difuminado"}},
    {"video", "cuadros_lentos", {"ia", "optico", "mezcla", "no"}},
    {"video", "marca_animada", {"si", "no"}},
    {"video", "audio", {"original", "sin_audio"}},
    {"video", "audio_lento", {"grave", "normal"}},
    {"video", "codificador", {"auto", "nvenc", "x264"}},
    {"ia", "usar_gemini", {"si", "no"}},
    {"ia", "usar_cloudflare", {"si", "no"}},
    {"ia", "primero", {"gemini", "cloudflare"}},
}};

// Why a choice setting's text is none of its choices, naming them.
std::optional<std::string> choice_fault(const Pair& pair, std::string_view text) {
  for (const Choice& choice : kChoices) {
    if (choice.section != pair.section || choice.key != pair.key) continue;
    std::vector<std::string_view> words;
    for (const std::string_view word : choice.words) {
      if (word.empty()) continue;
      if (word == text) return std::nullopt;
      words.push_back(word);
    }
    std::string reason = "debe ser ";
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i > 0) reason += i + 1 == words.size() ? " o " : ", ";
      reason += "«" + std::string(words[i]) + "»";
    }
    return reason;
  }
  return std::nullopt;
}

// The settings that name a folder or a program. A relative path would be
// taken from wherever each user of it stands (the program's working
// folder, ffmpeg's work folder): only a whole path means one place.
constexpr std::array<Pair, 3> kPaths{{
    {"general", "carpeta_salida"},
    {"general", "mirvo"},
    {"ffmpeg", "ruta"},
}};

std::optional<std::string> path_fault(const Pair& pair, std::string_view text) {
  for (const Pair& path : kPaths) {
    if (path.section != pair.section || path.key != pair.key) continue;
    if (text.empty() || os::path_is_absolute(path_from_utf8(text))) return std::nullopt;
    return std::string(
        "debe ser una ruta completa, desde la unidad (como C:\\Users\\tu_usuario\\Videos), "
        "no una relativa");
  }
  return std::nullopt;
}

// Why the value sent for `pair` cannot be saved as it is: a kind of JSON
// value that is no setting, a text the file would not give back, or one its
// reader would not take as meant. Absent when it can.
std::optional<std::string> value_fault(const Pair& pair, const Json& value,
                                       const std::string& text) {
  if (!value.is_string() && !value.is_number() && !value.is_boolean()) {
    return std::string("debe ser un texto, un número o sí/no, no una lista ni un objeto");
  }
  // What a setting takes is said first: it is the more useful reason.
  if (auto fault = choice_fault(pair, text)) return fault;
  if (auto fault = number_fault(pair, text)) return fault;
  if (auto fault = path_fault(pair, text)) return fault;
  return setting_value_fault(text);
}

bool accepted_section(std::string_view name) {
  return std::any_of(kAccepted.begin(), kAccepted.end(),
                     [&](const Pair& p) { return p.section == name; });
}

bool accepted_pair(std::string_view section, std::string_view key) {
  return std::any_of(kAccepted.begin(), kAccepted.end(),
                     [&](const Pair& p) { return p.section == section && p.key == key; });
}

// One refused member of a save: where it stands in the body
// ("section.key", or a section alone), what the user calls it and why.
struct Refusal {
  std::string field;
  std::string name;
  std::string reason;
};

// A name the body gave, as the message shows it: a name sent by another
// program may be any length, and the message stays short.
std::string quoted_name(std::string_view name) {
  std::string shown = first_chars(name, 60);
  if (shown.size() < name.size()) shown += "…";
  return "«" + shown + "»";
}

// The members of the body that name no setting a save can write: a section
// that is not one, a section that is not an object, a key its section does
// not have. Each is refused by its name, never dropped in silence.
std::vector<Refusal> unknown_members(const Json& body) {
  std::vector<Refusal> refused;
  if (!body.is_object()) {
    refused.push_back({"", "los datos", "deben ser un objeto {sección: {clave: valor}}"});
    return refused;
  }
  for (const auto& [section, keys] : body.items()) {
    // The stamps the changes were made from, not a section: each key whose
    // stamp cannot be read is refused by its own name (settings_save).
    if (section == "desde") continue;
    if (!accepted_section(section)) {
      refused.push_back({section, quoted_name(section), "no es una sección de los ajustes"});
      continue;
    }
    if (!keys.is_object()) {
      refused.push_back({section, quoted_name(section), "debe ser un objeto {clave: valor}"});
      continue;
    }
    for (const auto& [key, value] : keys.items()) {
      if (accepted_pair(section, key)) continue;
      const std::string field = section + "." + key;
      refused.push_back({field, quoted_name(field),
                         section == "general" && key == "buscar_actualizaciones"
                             ? "se cambia en Ayuda, con «Buscar actualizaciones al abrir la app»"
                             : "no es un ajuste que se pueda guardar aquí"});
    }
  }
  return refused;
}

Refusal refusal(const Pair& pair, std::string reason) {
  return {std::string(pair.section) + "." + std::string(pair.key),
          "«" + std::string(field_label(pair)) + "»", std::move(reason)};
}

// "No se pudo guardar «A», «B»: why; «C»: why." for the members refused,
// grouped by their reason in the order met, with the fields the page marks.
Json refusal_reply(const std::vector<Refusal>& refused) {
  std::vector<std::pair<std::string, std::string>> groups;  // names, reason
  Json fields = Json::array();
  for (const Refusal& r : refused) {
    fields.push_back(r.field);
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& g) { return g.second == r.reason; });
    if (group == groups.end()) {
      groups.emplace_back(r.name, r.reason);
    } else {
      group->first += ", ";
      group->first += r.name;
    }
  }
  std::string text = "No se pudo guardar ";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += "; ";
    text += groups[i].first + ": " + groups[i].second;
  }
  return Json{{"ok", false}, {"msg", text + "."}, {"campos", std::move(fields)}};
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

// The stamp of every stored value the page may change, by section and key,
// and one stamp for them all (changed when any of them changes).
void add_stamps(const Settings& s, Json& view) {
  Json stamps = Json::object();
  std::string all;
  for (const Pair& pair : kAccepted) {
    std::string stamp = setting_stamp(s, pair.section, pair.key);
    all += stamp;
    stamps[std::string(pair.section)][std::string(pair.key)] = std::move(stamp);
  }
  const auto digest = upd::sha256(all);
  view["sello"] = upd::hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
  view["sellos"] = std::move(stamps);
}

// The stamp of the stored value that the sender started from for this key,
// when it says (body "desde": {section: {key: stamp}}); without it the value
// is written whatever is stored. A stamp that is given but is not text (or
// stands in a "desde" or section that is not an object) cannot be
// compared: the key is refused, never written unchecked.
Result<std::optional<std::string>> started_from(const Json& body, const Pair& pair) {
  constexpr std::string_view kNotText =
      "la versión de la que partió el cambio («desde») no es texto; vuelve a abrir los ajustes";
  const Json* from = json_member(body, "desde");
  if (from == nullptr) return std::optional<std::string>();
  if (!from->is_object()) return fail(std::string(kNotText));
  const Json* section = json_member(*from, pair.section);
  if (section == nullptr) return std::optional<std::string>();
  if (!section->is_object()) return fail(std::string(kNotText));
  const Json* stamp = json_member(*section, pair.key);
  if (stamp == nullptr) return std::optional<std::string>();
  if (!stamp->is_string()) return fail(std::string(kNotText));
  return std::optional<std::string>(stamp->get<std::string>());
}

Json settings_save_walk(const Json& body_in, std::vector<std::string>& stale);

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
  add_stamps(s, view);
  return view;
}

// A key changed by another writer since the sender saw it is not written:
// the reply names it ("sección.clave") and the sender's user chooses. Every
// reply carries the stored settings as they are now, so the sender knows
// what it stands on.
Json settings_save(const Json& body) {
  std::vector<std::string> stale;
  Json reply = settings_save_walk(body, stale);
  if (!stale.empty()) {
    if (reply.value("ok", false)) {
      reply["ok"] = false;
      reply["msg"] =
          "Otra ventana cambió estos ajustes mientras los editabas; elige cuál conservas.";
    }
    reply["conflicto"] = stale;
  }
  reply["ajustes"] = settings_json();
  return reply;
}

namespace {

Json settings_save_walk(const Json& body_in, std::vector<std::string>& stale) {
  Json body = body_in;
  if (body.is_object() && body.contains("youtube") && body["youtube"].is_object()) {
    Json& youtube = body["youtube"];
    const auto id = youtube.find("client_id");
    if (id != youtube.end() && id->is_string() &&
        unicode::trim(id->get_ref<const std::string&>()).starts_with("{")) {
      const auto client = pasted_client(id->get<std::string>());
      if (!client) {
        return Json{{"ok", false},
                    {"msg", kClientJsonError},
                    {"campos", Json::array({"youtube.client_id"})}};
      }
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
  // What could not be saved, each with why: members that name no setting,
  // values that would not take effect as sent, and failed writes.
  std::vector<Refusal> refused = unknown_members(body);
  std::vector<SettingChange> changes;  // checked and written in one turn
  std::vector<const Pair*> changed;
  if (body.is_object()) {
    for (const Pair& pair : kAccepted) {
      const auto section = body.find(std::string(pair.section));
      if (section == body.end() || !section->is_object()) continue;
      const auto value = section->find(std::string(pair.key));
      if (value == section->end() || value->is_null()) continue;
      const std::string text =
          value->is_string() ? value->get<std::string>() : json_compact(*value);
      if (auto fault = value_fault(pair, *value, text)) {
        refused.push_back(refusal(pair, std::move(*fault)));
        continue;
      }
      auto from = started_from(body, pair);
      if (!from) {
        refused.push_back(refusal(pair, std::move(from.error())));
        continue;
      }
      changes.push_back(SettingChange{std::string(pair.section), std::string(pair.key), text,
                                      std::move(*from)});
      changed.push_back(&pair);
    }
  }
  std::vector<std::string> reasons;
  const std::vector<SettingWritten> written = settings_write(changes, &reasons);
  // Another copy holds the file's turn: said as it is, once.
  if (std::find(reasons.begin(), reasons.end(), os::kLockBusy) != reasons.end()) {
    log_line("[AJUSTES] 0 valores guardados");
    return Json{{"ok", false}, {"msg", std::string(os::kLockBusy)}};
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == SettingWritten::Saved) {
      ++saved;
    } else if (written[i] == SettingWritten::Stale) {
      stale.push_back(std::string(changed[i]->section) + "." + std::string(changed[i]->key));
    } else {
      // Never report a save that did not happen.
      refused.push_back(refusal(*changed[i], std::move(reasons[i])));
    }
  }
  log_line("[AJUSTES] " + std::to_string(saved) + " valores guardados");
  if (!refused.empty()) return refusal_reply(refused);
  return Json{{"ok", true}, {"msg", "Ajustes guardados"}};
}

}  // namespace

}  // namespace tlv::handlers
