// The request frame: the six workers, the method and token checks, the body
// and the dispatch to the GET routes and POST actions.
#include <array>
#include <mutex>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "common/ascii.h"
#include "http/routes.h"
#include "http/work_pool.h"
#include "music/music.h"

namespace tlv::http {

namespace {

std::mutex g_port_mutex;
std::uint16_t g_port = 8790;

// Every "X-Token" header is looked at; one with the right value admits.
bool has_token(const loopback::HttpRequestHead& head, const WebContext& context) {
  bool ok = false;
  for (const auto& [name, value] : head.headers)
    if (ascii_iequals(name, "x-token")) ok |= token_matches(value, context.token);
  return ok;
}

const std::string* first_header(const loopback::HttpRequestHead& head, std::string_view name) {
  for (const auto& [n, value] : head.headers)
    if (ascii_iequals(n, name)) return &value;
  return nullptr;
}

void song_upload(Request& request) {
  const std::string& url = loopback::exchange_head(request).target;
  std::string name = first_chars(query_param(url, "nombre").value_or("musica.mp3"), 120);
  std::string bytes = loopback::exchange_read_body(request, music::kMaxSongBytes + 1);
  Json reply = bytes.size() > music::kMaxSongBytes
                   ? Json{{"ok", false}, {"msg", music::kSongTooLarge}}
                   : music::song_add(name, bytes);
  respond_body(request, json_compact(reply), "application/json", 200);
}

}  // namespace

bool host_allowed(std::string_view host, std::uint16_t port) {
  const std::string p = std::to_string(port);
  return host == "127.0.0.1" || host == "localhost" || host == "127.0.0.1:" + p ||
         host == "localhost:" + p;
}

bool origin_allowed(std::string_view origin, std::uint16_t port) {
  // An origin always names its port unless it is the scheme's default (80):
  // without one it is a page of another server.
  const std::string p = std::to_string(port);
  return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
}

void server_port_set(std::uint16_t port) {
  std::lock_guard lock(g_port_mutex);
  g_port = port;
}

std::uint16_t server_port() {
  std::lock_guard lock(g_port_mutex);
  return g_port;
}

std::uint64_t request_body_limit(const loopback::HttpRequestHead& head, const WebContext& context) {
  // Only an action that will run gets its body read: the checks are those
  // of route_request, so a refused request costs no body and no interim 100.
  const std::string* host = first_header(head, "host");
  const std::string* origin = first_header(head, "origin");
  if (head.method != "POST" || !host || !host_allowed(*host, head.local_port)) return 0;
  if (origin && !origin_allowed(*origin, head.local_port)) return 0;
  if (!has_token(head, context)) return 0;
  const std::string path = head.target.substr(0, head.target.find('?'));
  return path == "/api/musica/subir" ? music::kMaxSongBytes + 1 : kBodyLimit;
}

namespace {

// Calls out mostly wait on the network (an import may take minutes): each
// kind of call gets threads as its calls come, enough that the user's next
// call does not wait behind ones that hang. Renders load the processor, so
// few of them run at once.
constexpr std::size_t kOutsideThreads = 8;
constexpr std::size_t kLocalThreads = 3;

// The pool of the lane; null for the request workers. A pool starts its
// threads only when its lane is used.
const WorkPoolPtr* lane_pool(Lane lane) {
  static const std::array<WorkPoolPtr, kLaneCount> pools = [] {
    std::array<WorkPoolPtr, kLaneCount> made;
    for (std::size_t i = 0; i < made.size(); ++i)
      made[i] = work_pool_start(static_cast<Lane>(i) == Lane::Local ? kLocalThreads
                                                                      : kOutsideThreads);
    return made;
  }();
  if (lane == Lane::Worker) return nullptr;
  return &pools[static_cast<std::size_t>(lane)];
}

// A handler that throws must not take its thread (and the program) down:
// the request is then dropped and gets the empty 500, and the log says why.
// Only the path is logged: a query may carry a sign-in code.
void answer(Request& request, const WebContext& context) {
  const auto logged = [&](std::string_view what) {
    const std::string& target = loopback::exchange_head(request).target;
    log_line("[HTTP] " + target.substr(0, target.find('?')) + ": " + std::string(what));
  };
  try {
    route_request(request, context);
  } catch (const std::exception& e) {
    logged(e.what());
  } catch (...) {
    logged("excepción desconocida");
  }
}

}  // namespace

void http_worker(loopback::HttpServer& server, const WebContext& context) {
  for (;;) {
    auto next = loopback::http_server_next(server);
    if (!next) return;
    loopback::HttpExchangePtr request = std::move(*next);
    // The connection keeps waiting for its answer while the request sits in
    // its pool; this worker goes on with the next request.
    if (const WorkPoolPtr* pool = lane_pool(request_lane(loopback::exchange_head(*request))))
      if (work_pool_submit(*pool, [request, &context] { answer(*request, context); })) continue;
    answer(*request, context);
  }
}

void route_request(Request& request, const WebContext& context) {
  const auto& head = loopback::exchange_head(request);
  const std::string url = head.target;
  const std::string path = url.substr(0, url.find('?'));
  // Only our own page may talk to us: a foreign name that resolves to the
  // loopback (DNS rebinding) must not read the token or start actions.
  const std::string* host = nullptr;
  const std::string* origin = nullptr;
  const std::string* fetch_site = nullptr;
  for (const auto& [name, value] : head.headers) {
    if (!host && ascii_iequals(name, "host")) host = &value;
    if (!origin && ascii_iequals(name, "origin")) origin = &value;
    if (!fetch_site && ascii_iequals(name, "sec-fetch-site")) fetch_site = &value;
  }
  if (!host || !host_allowed(*host, head.local_port)) {
    respond_body(request, "host no permitido", "text/plain", 403);
    return;
  }
  // A request that the browser says another site started (a link, a form or
  // a script of a foreign page) may neither open the window nor start work;
  // only the networks' sign-in pages send the browser back to us that way.
  if (!fetch_site_admits(head, fetch_site)) {
    respond_body(request, R"({"ok":false,"msg":"origen no permitido"})", "application/json", 403);
    return;
  }
  if (head.method == "GET") {
    route_get(request, path, url, context);
    return;
  }
  if (head.method != "POST") {
    respond_body(request, "", "text/plain", 405);
    return;
  }
  if (origin && !origin_allowed(*origin, head.local_port)) {
    respond_body(request, R"({"ok":false,"msg":"origen no permitido"})", "application/json", 403);
    return;
  }
  if (!has_token(head, context)) {
    respond_body(request, R"({"ok":false,"msg":"token inválido"})", "application/json", 403);
    return;
  }
  if (path == "/api/musica/subir") {
    song_upload(request);
    return;
  }
  const bool whole = loopback::exchange_body_whole(request);
  auto body = action_body(loopback::exchange_read_body(request, kBodyLimit), whole);
  if (!body) {
    respond_json(request, Json{{"ok", false}, {"msg", body.error()}});
    return;
  }
  route_post(request, path, *body, context);
}

Result<Json> action_body(std::string_view text, bool whole) {
  // Acting on part of what the user sent, or on nothing in its place, would
  // report done what was not: a save whose body was cut would store nothing
  // and still say "guardados".
  if (!whole || text.size() > kBodyLimit) return fail(std::string(kBodyTooLarge));
  if (!utf8_valid(text)) return fail(std::string(kBodyNotText));
  if (unicode::trim(text).empty()) return Json::object();
  if (!json_depth_within(text)) return fail(std::string(kBodyTooDeep));
  auto parsed = json_parse(text);
  if (!parsed) return fail(std::string(kBodyNotJson));
  return std::move(*parsed);
}

}  // namespace tlv::http
