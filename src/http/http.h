#pragma once
// The local web service: the request frame, its reply helpers and the shared
// context of the six request workers.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "loopback/http_server.h"

namespace tlv::http {

using Request = loopback::HttpExchange;

// What every request worker shares, built once at start-up and never changed.
struct WebContext {
  std::string token;           // 32 lower-case hex characters, new at every start
  std::string page;            // the embedded page with its placeholders filled
  std::function<void()> quit;  // quits and leaves the app window open
};

// Limits of request bodies and of open-ended byte ranges.
inline constexpr std::uint64_t kBodyLimit = 1048576;
inline constexpr std::uint64_t kOpenRangeLimit = 8388608;

// The port that the server bound (8790 until start-up stores the real one).
void server_port_set(std::uint16_t port);
std::uint16_t server_port();

// How much of a request's body the server reads before queueing it: the
// action's limit for a POST that will run, nothing for any other request.
std::uint64_t request_body_limit(const loopback::HttpRequestHead& head, const WebContext& context);

// Where a request is answered. Worker: on the six request workers. Local:
// long local work (ffmpeg renders, reading or storing whole songs, plans
// over the whole catalogue). The others call an outside service (or wait on
// the browser) and may wait up to that call's time limit, one lane per kind
// of call: the music search, a song's download, the key tests, the
// director's reading of a request, the networks' sign-in. Every lane but
// Worker runs in a pool of its own, so that the page's reads keep their
// workers and calls that hang at one service hold up no other kind.
enum class Lane { Worker, Local, Search, Import, KeyTest, Understanding, SignIn };
inline constexpr std::size_t kLaneCount = static_cast<std::size_t>(Lane::SignIn) + 1;
Lane request_lane(const loopback::HttpRequestHead& head);

// Whether the browser's "Sec-Fetch-Site" value (null when the header is
// absent) admits the request. A request that another site started is
// refused, but for the networks' sign-in returns; a GET that starts work
// (opening the window, the flash pre-scan, ffmpeg renders) is admitted only
// from our own page or the user's own address bar, and an action (POST)
// only from our own page ("same-origin").
bool fetch_site_admits(const loopback::HttpRequestHead& head, const std::string* fetch_site);

// Thread body of one request worker; returns when the server stops. It
// hands the requests of the Outside and Local lanes to their pools, which
// answer them later: `context` must live as long as the process.
void http_worker(loopback::HttpServer& server, const WebContext& context);
// Answers one request exactly once.
void route_request(Request& request, const WebContext& context);

// The reply helpers. Every answer but respond_asset carries
// "Cache-Control: no-store".
void respond_body(Request& request, std::string_view body, std::string_view content_type,
                  int status);
void respond_json(Request& request, const Json& value);
void respond_asset(Request& request, std::string_view bytes, std::string_view content_type);
void respond_file(Request& request, const std::filesystem::path& path,
                  std::string_view content_type);

// The decoded value of the first query parameter called `name`.
std::optional<std::string> query_param(std::string_view url, std::string_view name);

// A "Range" header value against a file length: the inclusive byte span to
// send, or absent when the whole file goes out.
struct ByteSpan {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};
std::optional<ByteSpan> parse_range(std::string_view value, std::uint64_t length);

// The token check of actions, in constant time for equal lengths.
bool token_matches(std::string_view given, std::string_view token);

}  // namespace tlv::http

namespace tlv::http {

// The "Host" values that reach the service: 127.0.0.1 or localhost, with or
// without the server's port. An "Origin" must be our page's own:
// http://127.0.0.1 or http://localhost with the server's port.
bool host_allowed(std::string_view host, std::uint16_t port);
bool origin_allowed(std::string_view origin, std::uint16_t port);

}  // namespace tlv::http
