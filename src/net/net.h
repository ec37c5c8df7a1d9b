#pragma once
// Outgoing HTTPS: every request the program makes to an Internet service.
// One synchronous request per call on the caller's thread, nothing shared
// between calls; the request body goes out in pieces of 256 KiB with a
// progress callback that can cancel, the reply body comes back piece by piece
// through a chunk callback. Any status code is a reply; only transport
// failures are errors, as fixed Spanish texts. Addresses and headers are
// never logged: some carry keys, tokens or client ids.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tlv::net {

struct HttpResponse {
  std::uint32_t status = 0;  // 0 when the status could not be read
  std::string headers;       // raw header block, CR LF lines, status line first
};
using HttpReply = Result<HttpResponse>;

struct HttpBufferedResponse {
  std::uint32_t status = 0;
  std::string headers;
  std::string body;
};
using HttpBufferedReply = Result<HttpBufferedResponse>;

// After each written piece of the request body: (bytes sent, total); false
// cancels the request ("Cancelado").
using UploadProgressCallback = std::function<bool(std::uint64_t sent, std::uint64_t total)>;
// Each piece of the reply body (1 to 262,144 bytes, valid during the call);
// false stops the request ("respuesta cortada").
using ResponseChunkCallback = std::function<bool(std::string_view piece)>;

// A request body read piece by piece, so a large file is never held whole:
// `read` copies bytes from `offset` into `into` (at most `room`, one piece)
// and answers how many, at least 1 while the body lasts; 0 fails the request
// ("no se pudo leer lo que se sube"). It may be asked for the same offsets
// again when a redirect sends the body anew.
struct BodySource {
  std::uint64_t size = 0;
  std::function<std::size_t(std::uint64_t offset, char* into, std::size_t room)> read;
};

// Pieces of the request body, and the largest reply body held in memory.
inline constexpr std::size_t kUploadChunk = 262'144;
inline constexpr std::size_t kMaxBufferedBody = 67'108'864;

// One HTTPS request. `header_lines` are complete lines without line ends
// ("Content-Type: application/json"); `timeout_ms` bounds sending and
// receiving, name resolution and connecting get 15 s each.
HttpReply http_request(std::string_view method, std::string_view url,
                       const std::vector<std::string>& header_lines, std::string_view body,
                       std::uint32_t timeout_ms, const UploadProgressCallback& progress,
                       const ResponseChunkCallback& on_chunk);

// The same request with its body taken from a source.
HttpReply http_request_streamed(std::string_view method, std::string_view url,
                                const std::vector<std::string>& header_lines,
                                const BodySource& body, std::uint32_t timeout_ms,
                                const UploadProgressCallback& progress,
                                const ResponseChunkCallback& on_chunk);

// The request with the whole reply body kept in memory (at most 64 MiB).
HttpBufferedReply http_request_buffered(std::string_view method, std::string_view url,
                                        const std::vector<std::string>& header_lines,
                                        std::string_view body, std::uint32_t timeout_ms);

// The progress callback that always goes on.
bool progress_continue(std::uint64_t sent, std::uint64_t total);

// A chunk callback that appends to `into` and stops once it holds more than
// 64 MiB (the piece that crosses the limit is appended first).
ResponseChunkCallback body_collect(std::string& into);

// The value of the first header called `name` (ASCII case ignored), trimmed.
std::optional<std::string> header_value(std::string_view headers, std::string_view name);

// The User-Agent of every request: "Tolvana/" and the version.
std::string user_agent();

// How http_request splits an address; a failure is the request's error text.
struct SplitUrl {
  std::string scheme;  // lower case
  std::string host;
  std::uint16_t port = 0;
  std::string target;  // path and query, as sent
};
Result<SplitUrl> split_url(std::string_view url);

}  // namespace tlv::net
