#pragma once
// The loopback HTTP/1.x server. One event loop accepts the connections of
// the program's own user, reads each request's head and the body the program
// wants, and puts complete requests into one queue; the program's workers
// take them from there and answer each exactly once. An idle or slow client
// holds no thread: a head must arrive within 15 s, a body must keep coming
// and end within 30 s plus its length at 64 KiB/s, and beyond 256 open
// connections the one waiting longest for bytes of a head or a body is
// closed. The library parts (HTTP parsing) stay inside http_server.cpp.
//
// What the server does by itself: 505 for versions other than 1.0 and 1.1,
// 400 for requests that cannot be parsed, "Date" and "Server" on every
// answer, Content-Length below 32,768 bytes and chunked from there on (the
// request's "TE" may choose), plain framing for HTTP/1.0, the interim 100 on
// the first body read after "Expect: 100-continue", and an empty 500 for a
// request dropped without an answer. A body that cannot be parsed (a broken
// chunked framing) gets 400 and never reaches the program.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "loopback/http_frame.h"

namespace tlv::loopback {

// One request on one connection, as a worker sees it.
struct HttpExchange;
using HttpExchangePtr = std::shared_ptr<HttpExchange>;

const HttpRequestHead& exchange_head(const HttpExchange& exchange);

// The body that was read before the request was queued, at most `limit`
// bytes of it (see BodyLimit); it is handed over once. A read that broke off
// kept what came.
std::string exchange_read_body(HttpExchange& exchange, std::uint64_t limit);
// Whether that body is the whole of what the client sent: false when the
// body went on past the server's limit or its read broke off, so that a
// caller never acts on part of a body.
bool exchange_body_whole(const HttpExchange& exchange);

// Fills `buffer` with up to `size` bytes; answers how many were written (0 at
// the end or on a read error).
using BodySource = std::function<std::size_t(char* buffer, std::size_t size)>;

// Sends the one answer. Answers false when it was already answered or the
// client went away. "Date", "Server" and the framing headers are added here.
bool exchange_respond(HttpExchange& exchange, int status, const HttpHeaders& headers,
                      std::string_view body);
bool exchange_respond_stream(HttpExchange& exchange, int status, const HttpHeaders& headers,
                             std::uint64_t length, const BodySource& source);
bool exchange_answered(const HttpExchange& exchange);

struct HttpServer;
using HttpServerPtr = std::shared_ptr<HttpServer>;

// How many bytes of a request's body the server reads before it queues the
// request; 0 reads none (the interim 100 goes out only when some are read).
// A body longer than that ends its connection after the answer.
using BodyLimit = std::function<std::uint64_t(const HttpRequestHead&)>;

// Binds a listening IPv4 socket on 127.0.0.1:port (not inheritable by child
// processes, no address reuse, backlog 128) and starts accepting at once.
Result<HttpServerPtr> http_server_start(std::uint16_t port, BodyLimit body_limit = {});
std::uint16_t http_server_port(const HttpServer& server);

// Blocks until the next request is queued; an error when the server stopped.
Result<HttpExchangePtr> http_server_next(HttpServer& server);

// Stops accepting and wakes every waiting worker with an error (tests).
void http_server_stop(HttpServer& server);

// The date in the IMF-fixdate form, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::int64_t unix_seconds);

// The probe of a running copy: sends "GET path HTTP/1.0" with
// "Host: 127.0.0.1" to 127.0.0.1:port and answers the raw reply (at most
// 65,536 bytes, invalid UTF-8 replaced). Absent when connecting (1.5 s
// limit) or sending failed; a silent peer (2 s per wait) yields what came.
std::optional<std::string> local_instance_get(std::uint16_t port, std::string_view path);

// Sends raw bytes to 127.0.0.1:port and answers the raw bytes that came back
// until the peer closed, `limit` bytes arrived or a wait for data passed
// `wait_ms`. Absent when connecting or sending failed. Used by the probe and
// by tests that speak HTTP by hand.
std::optional<std::string> local_raw_exchange(std::uint16_t port, std::string_view bytes,
                                              std::size_t limit, int wait_ms);

}  // namespace tlv::loopback
