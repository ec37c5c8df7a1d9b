#pragma once
// The download client of the self-update: one GET over HTTP or HTTPS (TLS 1.2
// or later), the body kept in memory or handed to a receiver piece by piece,
// and failures as one Spanish text that names the system's error number and,
// for the usual network problems, what the user should check.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace tlv::web {

// The suite's update site; the text for a certificate issued to another name
// quotes it, and the update code builds its manifest address on it.
inline constexpr std::string_view kUpdateSiteHost = "actualizaciones.brasvel.com";

// Bodies held in memory are limited to this size; a larger one is an error.
inline constexpr std::size_t kMaxMemoryBody = 67'108'864;

// Pieces handed to a receiver are at most this long.
inline constexpr std::size_t kGetReadChunk = 65'536;

struct WebGetAnswer {
  std::uint16_t status = 0;  // the status code; 4xx and 5xx are answers too
  std::string body;          // empty when a receiver took the body
};
using WebGetReply = Result<WebGetAnswer>;

using HeaderPair = std::pair<std::string, std::string>;

// Takes each piece of the body in order; false stops reading (no failure).
using ChunkReceiver = std::function<bool(std::string_view piece)>;

// One GET. The user agent is the value of a "User-Agent" pair (else
// "Brasvel"); the other pairs go out as header lines. Without a receiver a
// body over kMaxMemoryBody fails instead of coming back cut.
WebGetReply http_get(std::string_view url, std::span<const HeaderPair> headers,
                     std::uint32_t timeout_ms, const ChunkReceiver& receiver = {});

// The failure text of the calling thread's last failed request.
std::string net_error_text();

// The failure text for a Windows error number and secure-failure flags.
std::string net_error_text_for(std::uint32_t code, std::uint32_t tls_flags);

// An address split by the download client's own rules.
struct WebUrl {
  bool secure = true;
  std::string host;
  std::uint16_t port = 443;
  std::string path;  // from the first "/" of the address, query included
};
// Absent for an address that is not usable ("URL no válida").
std::optional<WebUrl> parse_web_url(std::string_view url);

// True for a header name that is the user agent, ignoring ASCII case.
bool is_user_agent_name(std::string_view name);

}  // namespace tlv::web
