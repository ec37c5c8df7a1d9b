#pragma once
// One HTTP exchange over the system's transport (WinHTTP on Windows, libcurl
// elsewhere): connect, send the request and its body, read the final reply.
// Both outgoing clients (the HTTPS client of the net module and the download
// client `http_get`) are built on it; redirects are followed by
// `exchange_following`, in portable code, so that both targets follow the
// same rules.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::web {

// Request bodies are written in pieces of at most this size.
inline constexpr std::size_t kUploadChunk = 262'144;

// Copies body bytes from `offset` on into `into` (room for `room` bytes,
// never more than one piece); answers how many it copied, at least 1 while
// the body lasts, or 0 when they cannot be had, which ends the exchange. The
// same offsets may be asked again when a redirect sends the body anew.
using BodySource = std::function<std::size_t(std::uint64_t offset, char* into, std::size_t room)>;

// An absolute address split into what a connection needs.
struct Target {
  bool secure = true;
  std::string host;  // as written in the address (brackets of IPv6 kept)
  std::uint16_t port = 443;
  std::string path;  // path and query, never empty
};

struct ExchangeRequest {
  std::string method = "GET";
  Target target;
  std::string user_agent;
  std::vector<std::string> header_lines;  // "Name: value", no line ends
  std::string_view body;
  // With a source the body is `body_size` bytes taken from it piece by piece
  // (`body` is then unused), so a large file is never held whole.
  BodySource body_source;
  std::uint64_t body_size = 0;
  std::uint32_t resolve_timeout_ms = 15'000;
  std::uint32_t connect_timeout_ms = 15'000;
  std::uint32_t send_timeout_ms = 30'000;
  std::uint32_t receive_timeout_ms = 30'000;
  bool tls12_or_later = false;          // ask for TLS 1.2 / 1.3 explicitly
  bool default_proxy_fallback = false;  // retry the session with the default proxy
  std::size_t read_chunk = 262'144;     // largest piece handed to on_body
  // After each written piece of the body (at most kUploadChunk, never crossing
  // a multiple of it) with the body bytes written so far; false cancels.
  std::function<bool(std::uint64_t sent)> on_sent;
  // Once, with the final reply's status and raw header block (CR LF lines,
  // status line first). False skips the body and ends the exchange.
  std::function<bool(std::uint32_t status, const std::string& headers)> on_head;
  // Each piece of the body in order; false stops the exchange.
  std::function<bool(std::string_view piece)> on_body;
};

// Where an exchange failed, in the order of its steps.
enum class ExchangeStep {
  Session,      // the transport could not be set up
  Connect,      // the connection object could not be made
  OpenRequest,  // the request could not be prepared
  Send,         // name resolution, connecting, TLS and sending the head
  Write,        // writing the body failed or wrote nothing
  Cancelled,    // on_sent answered false
  Source,       // the body source gave nothing
  Receive,      // no reply came
  Read,         // reading the body failed
  Stopped,      // on_body answered false
};

struct ExchangeFailure {
  ExchangeStep step = ExchangeStep::Send;
  std::uint32_t code = 0;       // Windows error number (mapped on other systems)
  std::uint32_t tls_flags = 0;  // secure-failure flags of a rejected TLS connection
};

// The length of the request's body, from its source or its text.
inline std::uint64_t body_length(const ExchangeRequest& request) {
  return request.body_source ? request.body_size : request.body.size();
}

// One exchange, no redirects followed. Nothing is logged.
std::optional<ExchangeFailure> exchange(const ExchangeRequest& request);

// The exchange, following redirects (301, 302, 303, 307, 308 with a Location)
// up to `max_redirects` times: never from HTTPS to plain HTTP (that reply is
// returned as it is), and an "Authorization" line never goes to another host.
// 303, and 301/302 after a POST, continue as a GET without body.
std::optional<ExchangeFailure> exchange_following(ExchangeRequest request, int max_redirects = 10);

// Resolves a redirect's Location against the address it answered.
std::optional<Target> resolve_location(const Target& base, std::string_view location);

// Windows error numbers kept by both backends.
inline constexpr std::uint32_t kErrTimeout = 12002;
inline constexpr std::uint32_t kErrInternal = 12004;
inline constexpr std::uint32_t kErrNameNotResolved = 12007;
inline constexpr std::uint32_t kErrCannotConnect = 12029;
inline constexpr std::uint32_t kErrConnectionError = 12030;
inline constexpr std::uint32_t kErrInvalidServerResponse = 12152;
inline constexpr std::uint32_t kErrRedirectFailed = 12156;
inline constexpr std::uint32_t kErrSecureFailure = 12175;
inline constexpr std::uint32_t kErrAutodetectionFailed = 12180;

// Secure-failure flags.
inline constexpr std::uint32_t kTlsCertRevFailed = 0x01;
inline constexpr std::uint32_t kTlsInvalidCert = 0x02;
inline constexpr std::uint32_t kTlsCertRevoked = 0x04;
inline constexpr std::uint32_t kTlsInvalidCa = 0x08;
inline constexpr std::uint32_t kTlsCertCnInvalid = 0x10;
inline constexpr std::uint32_t kTlsCertDateInvalid = 0x20;
inline constexpr std::uint32_t kTlsChannelError = 0x80000000u;

}  // namespace tlv::web
