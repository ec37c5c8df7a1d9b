// Publishing, as the routes reach it. Without the publishing subsystem
// nothing is stored and no connection can start.
#include "http/plugs.h"

namespace tlv::http::plug {

std::string oauth_callback(const std::string&, const std::optional<std::string>&,
                           const std::optional<std::string>&, const std::optional<std::string>&) {
  return "<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>Tolvana</title>"
         "</head><body><p>Esta función aún no está disponible</p></body></html>";
}
Json redes_json_load() { return Json::object(); }
std::map<std::string, std::string> network_errors() { return {}; }
Json network_status(const Json& accounts, const std::map<std::string, std::string>& errors,
                    const std::string& network) {
  Json error = nullptr;
  if (auto it = errors.find(network); it != errors.end()) error = it->second;
  return Json{{"configurada", false}, {"conectada", false}, {"cuenta", nullptr}, {"error", error}};
}
Json network_connect(const std::string&) { return not_yet_reply(); }
Json network_disconnect(const std::string&) { return not_yet_reply(); }
std::map<std::string, std::vector<Json>> published_log_index() { return {}; }

}  // namespace tlv::http::plug
