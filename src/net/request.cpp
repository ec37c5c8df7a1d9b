/*
 * Checks an outgoing request, hands it to the web exchange layer and turns the outcome into a
 * reply or a fixed Spanish error text. The plain, streamed and buffered forms all end in
 * request_with, which refuses a bad address, method or header line before anything is sent. Body
 * pieces reach the caller through callbacks during the exchange, while status and headers are
 * gathered for the return value. The buffered form is the plain one with a callback that collects
 * the body.
 */
#include <string>

#include "common/identity.h"
#include "net/net.h"
#include "web/exchange.h"

namespace tlv::net {

// The piece size promised to callers and the one the exchange layer declares must stay equal; a
// change to one alone stops the build.
static_assert(kUploadChunk == web::kUploadChunk, "one piece size for both transports");

namespace {

using web::ExchangeStep;

// There is no default case, so a compiler can warn when a new step lacks its text; the last return
// serves values outside the enumeration.
std::string_view text_of(ExchangeStep step) {
  switch (step) {
    case ExchangeStep::Session:
      return "no se pudo iniciar la conexión";
    case ExchangeStep::Connect:
      return "no se pudo conectar con el servidor";
    case ExchangeStep::OpenRequest:
      return "no se pudo preparar la petición";
    case ExchangeStep::Send:
      return "sin conexión a internet";
    case ExchangeStep::Write:
      return "se cortó la subida";
    case ExchangeStep::Cancelled:
      return "Cancelado";
    case ExchangeStep::Source:
      return "no se pudo leer lo que se sube";
    case ExchangeStep::Receive:
      return "el servidor no respondió";
    case ExchangeStep::Read:
      return "se cortó la descarga";
    case ExchangeStep::Stopped:
      return "respuesta cortada";
  }
  return "sin conexión a internet";
}

// Used for methods and header names. Empty text, blanks, colons and control characters fail:
// "X-Key" passes, "X Key" does not.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A header line is one line: a line end inside it would start another header.
bool is_header_line(std::string_view line) {
  // The name must touch its colon, so "Accept : x" is refused; an empty value is allowed.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
  return line.find_first_of("\r\n") == std::string_view::npos &&
         line.find('\0') == std::string_view::npos;
}

}  // namespace

std::string user_agent() { return std::string(kAppName) + "/" + std::string(kAppVersion); }

namespace {

// Both forms of the request: the body is either `text` or `source`.
HttpReply request_with(std::string_view method, std::string_view url,
                       const std::vector<std::string>& header_lines, std::string_view text,
                       const BodySource* source, std::uint32_t timeout_ms,
                       const UploadProgressCallback& progress,
                       const ResponseChunkCallback& on_chunk) {
  auto split = split_url(url);
  if (!split) return fail(split.error());
  // An exact comparison is enough because split_url gives the scheme in lower case.
  if (split->scheme != "https") return fail("solo se aceptan conexiones https");
  if (!is_token(method)) return fail("no se pudo preparar la petición");
  for (const std::string& line : header_lines) {
    if (!is_header_line(line)) return fail("no se pudo preparar la petición");
  }
  // An empty source needs no reader, since there is nothing to read.
  if (source && source->size > 0 && !source->read) return fail("no se pudo leer lo que se sube");

  web::ExchangeRequest request;
  request.method = std::string(method);
  request.target = {true, std::move(split->host), split->port, std::move(split->target)};
  request.user_agent = user_agent();
  request.header_lines = header_lines;
  if (source) {
    request.body_size = source->size;
    request.body_source = source->read;
  } else {
    request.body = text;
  }
  request.resolve_timeout_ms = 15'000;
  request.connect_timeout_ms = 15'000;
  request.send_timeout_ms = timeout_ms;
  request.receive_timeout_ms = timeout_ms;
  request.read_chunk = 262'144;

  HttpResponse response;
  // Worked out before `request` is moved into the exchange. The callbacks refer to this and to
  // `response`, which both live until the call returns.
  const std::uint64_t total = web::body_length(request);
  request.on_sent = [&](std::uint64_t sent) { return progress ? progress(sent, total) : true; };
  // Each status is accepted, so a 404 comes back as a reply, not a failure.
  request.on_head = [&](std::uint32_t status, const std::string& headers) {
    response.status = status;
    response.headers = headers;
    return true;
  };
  request.on_body = [&](std::string_view piece) { return on_chunk ? on_chunk(piece) : true; };

  // On failure, any status and headers already gathered are dropped and only the step's text is
  // returned.
  if (const auto failure = web::exchange_following(std::move(request))) {
    return fail(std::string(text_of(failure->step)));
  }
  return response;
}

}  // namespace

HttpReply http_request(std::string_view method, std::string_view url,
                       const std::vector<std::string>& header_lines, std::string_view body,
                       std::uint32_t timeout_ms, const UploadProgressCallback& progress,
                       const ResponseChunkCallback& on_chunk) {
  return request_with(method, url, header_lines, body, nullptr, timeout_ms, progress, on_chunk);
}

HttpReply http_request_streamed(std::string_view method, std::string_view url,
                                const std::vector<std::string>& header_lines,
                                const BodySource& body, std::uint32_t timeout_ms,
                                const UploadProgressCallback& progress,
                                const ResponseChunkCallback& on_chunk) {
  return request_with(method, url, header_lines, {}, &body, timeout_ms, progress, on_chunk);
}

HttpBufferedReply http_request_buffered(std::string_view method, std::string_view url,
                                        const std::vector<std::string>& header_lines,
                                        std::string_view body, std::uint32_t timeout_ms) {
  std::string collected;
  // A body over the limit makes the collector return false, so the request fails with "respuesta
  // cortada" and no shortened body is passed off as whole.
  auto reply = http_request(method, url, header_lines, body, timeout_ms, progress_continue,
                            body_collect(collected));
  if (!reply) return fail(std::move(reply).error());
  return HttpBufferedResponse{reply->status, std::move(reply->headers), std::move(collected)};
}

bool progress_continue(std::uint64_t, std::uint64_t) { return true; }

// The callback keeps a reference, so `into` must outlive it. Exactly 64 MiB still passes; one byte
// more stops the request.
ResponseChunkCallback body_collect(std::string& into) {
  return [&into](std::string_view piece) {
    into.append(piece);
    return into.size() <= kMaxBufferedBody;
  };
}

}  // namespace tlv::net
