// Publishing, as the routes reach it.
#include "http/http.h"
#include "http/plugs.h"
#include "publish/publish.h"

namespace tlv::http::plug {

// Passes the publishing calls on to the publish module. The one value added here is the server's
// port, which network_connect reads at the moment of the call. network_status works on accounts
// and errors that the caller hands in, so a single load of each can serve several networks.
std::string oauth_callback(const std::string& network, const std::optional<std::string>& code,
                           const std::optional<std::string>& state,
                           const std::optional<std::string>& error) {
  return publish::oauth_callback(network, code, state, error);
}
Json redes_json_load() { return publish::redes_json_load(); }
std::map<std::string, std::string> network_errors() { return publish::network_errors(); }
Json network_status(const Json& accounts, const std::map<std::string, std::string>& errors,
                    const std::string& network) {
  return publish::network_status(accounts, errors, network);
}
Json network_connect(const std::string& network) {
  return publish::network_connect(network, server_port());
}
Json network_disconnect(const std::string& network) { return publish::network_disconnect(network); }
std::map<std::string, std::vector<Json>> published_log_index() {
  return publish::published_log_index();
}

}  // namespace tlv::http::plug
