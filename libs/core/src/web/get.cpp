/*
 * Performs a GET and returns either the answer or an error text. The address is parsed first, the
 * headers are turned into request lines, and exchange_following then drives the callbacks, which
 * fill locals of this call. With a receiver the body is passed on piece by piece and the returned
 * body stays empty.
 */
#include <string>

#include "web/exchange.h"
#include "web/net_state.h"
#include "web/web.h"

namespace tlv::web {

WebGetReply http_get(std::string_view url, std::span<const HeaderPair> headers,
                     std::uint32_t timeout_ms, const ChunkReceiver& receiver) {
  const auto parsed = parse_web_url(url);
  if (!parsed) return fail("URL no válida");
  NetState& state = net_state();
  // Cleared first, so that an older failure on this thread is not reported for this request.
  state = {};

  ExchangeRequest request;
  request.method = "GET";
  request.target = {parsed->secure, parsed->host, parsed->port, parsed->path};
  request.user_agent = "Brasvel";
  bool agent_found = false;
  for (const auto& [name, value] : headers) {
    if (is_user_agent_name(name)) {
      // The first User-Agent wins; later ones are dropped.
      if (!agent_found) request.user_agent = value;
      agent_found = true;
    } else {
      request.header_lines.push_back(name + ": " + value);
    }
  }
  // The same limit applies to each phase separately, so the whole request may take longer.
  request.resolve_timeout_ms = timeout_ms;
  request.connect_timeout_ms = timeout_ms;
  request.send_timeout_ms = timeout_ms;
  request.receive_timeout_ms = timeout_ms;
  request.tls12_or_later = true;
  request.default_proxy_fallback = true;
  request.read_chunk = kGetReadChunk;

  WebGetAnswer answer;
  bool receiver_stopped = false;
  bool too_big = false;
  request.on_head = [&](std::uint32_t status, const std::string&) {
    answer.status = static_cast<std::uint16_t>(status);
    return true;
  };
  request.on_body = [&](std::string_view piece) {
    if (receiver) {
      if (receiver(piece)) return true;
      receiver_stopped = true;
      return false;
    }
    // A body that does not fit is refused whole rather than handed back cut.
    if (answer.body.size() + piece.size() > kMaxMemoryBody) {
      too_big = true;
      return false;
    }
    answer.body.append(piece);
    return true;
  };

  const auto failure = exchange_following(std::move(request));
  if (failure) {
    // A receiver that stops is a normal end: the status is returned without an error.
    if (failure->step == ExchangeStep::Stopped && receiver_stopped) {
      return WebGetAnswer{answer.status, {}};
    }
    if (failure->step == ExchangeStep::Stopped && too_big) {
      return fail("respuesta demasiado grande: pasa de 64 MiB");
    }
    // net_error_text reads this record, so it is filled before the call.
    state.last_error = failure->code;
    state.tls_flags = failure->tls_flags;
    return fail(net_error_text());
  }
  return answer;
}

}  // namespace tlv::web
