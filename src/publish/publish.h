#pragma once
// Publishing to YouTube and TikTok: the connected accounts, their sign-in
// through the browser, the uploads and the log of what was published.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "jobs/jobs.h"

namespace tlv::publish {

// One publication as the action asks for it.
struct PublishJob {
  std::string red;
  std::filesystem::path archivo;
  std::string titulo;
  std::string descripcion;
  std::string privacidad = "public";
  std::optional<std::filesystem::path> portada;
};

// The stored accounts; an empty object when the file is missing or damaged.
Json redes_json_load();
std::map<std::string, std::string> network_errors();
// {"configurada","conectada","cuenta","desde","error"} of one network.
Json network_status(const Json& accounts, const std::map<std::string, std::string>& errors,
                    const std::string& network);
// The action behind "/api/redes/desconectar".
Json network_disconnect(const std::string& network);
// The action behind "/api/redes/conectar"; `port` is the server's port.
Json network_connect(const std::string& network, std::uint16_t port);
// The provider's return to the loopback server; always an HTML page.
std::string oauth_callback(const std::string& network, const std::optional<std::string>& code,
                           const std::optional<std::string>& state,
                           const std::optional<std::string>& error);
// The work of a "publicar" job.
jobs::JobOutcome publish_upload(const PublishJob& request, const std::string& job);
// "archivo" text -> the records of that video, in file order.
std::map<std::string, std::vector<Json>> published_log_index();

}  // namespace tlv::publish
