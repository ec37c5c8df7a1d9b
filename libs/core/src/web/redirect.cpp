// Redirects are followed here rather than by the transport, so that both
// targets apply the same rules and no credential leaks to another host.
#include <charconv>

#include "common/ascii.h"
#include "web/exchange.h"

namespace tlv::web {
namespace {

// Blanks around a header's name and value; a line split at LF keeps its CR.
constexpr std::string_view kHeaderBlanks = " \t\r";

// Returns the value of the first Location line. It may be empty, which resolve_location refuses.
std::optional<std::string> location_of(const std::string& headers) {
  std::string_view rest = headers;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_iequals(trim(line.substr(0, colon), kHeaderBlanks), "location")) {
      return std::string(trim(line.substr(colon + 1), kHeaderBlanks));
    }
  }
  return std::nullopt;
}

bool is_redirect(std::uint32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool header_named(std::string_view line, std::string_view name) {
  const std::size_t colon = line.find(':');
  return colon != std::string_view::npos &&
         ascii_iequals(trim(line.substr(0, colon), kHeaderBlanks), name);
}

// Another port or scheme on the same name counts as another host, so Authorization is dropped
// there too.
bool same_host(const Target& a, const Target& b) {
  return ascii_iequals(a.host, b.host) && a.port == b.port && a.secure == b.secure;
}

// Splits "host[:port]" of an absolute Location.
std::optional<Target> absolute_target(bool secure, std::string_view rest) {
  Target t;
  t.secure = secure;
  t.port = secure ? 443 : 80;
  // The authority may end without a slash: "example.com?x=1" gives the path "?x=1", to which
  // resolve_location adds the leading slash.
  const std::size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);  // credentials in a Location are never used
  }
  // Only a colon after the bracket starts a port: "[::1]:8080" has port 8080, while the colons in
  // "[::1]" belong to the address. The brackets stay in the host.
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view digits = authority.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0 ||
        port > 65535) {
      return std::nullopt;
    }
    t.port = static_cast<std::uint16_t>(port);
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  t.host = std::string(authority);
  t.path = std::string(path);
  return t;
}

}  // namespace

std::optional<Target> resolve_location(const Target& base, std::string_view location) {
  location = trim(location, kHeaderBlanks);
  if (location.empty()) return std::nullopt;
  for (const char c : location) {
    // Blanks and control characters inside the address refuse it. The cast matters where char is
    // signed: bytes from 0x80 up would be negative and be refused as well.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  std::optional<Target> out;
  if (location.size() >= 8 && ascii_iequals(location.substr(0, 8), "https://")) {
    out = absolute_target(true, location.substr(8));
  } else if (location.size() >= 7 && ascii_iequals(location.substr(0, 7), "http://")) {
    out = absolute_target(false, location.substr(7));
  } else if (location.starts_with("//")) {
    out = absolute_target(base.secure, location.substr(2));
  } else if (location.find(':') != std::string_view::npos &&
             location.find(':') < location.find_first_of("/?#")) {
    return std::nullopt;  // another scheme
  } else {
    out = base;
    if (location.front() == '/') {
      out->path = std::string(location);
    } else {
      // From the base "/a/b?x=1", "?y=2" gives "/a/b?y=2" and "c" gives "/a/c".
      std::string dir = base.path.substr(0, base.path.find('?'));
      if (location.front() == '?') {
        out->path = dir + std::string(location);
      } else {
        dir = dir.substr(0, dir.rfind('/') + 1);
        out->path = dir + std::string(location);
      }
    }
  }
  if (!out) return std::nullopt;
  // A fragment is not sent to a server.
  if (const std::size_t hash = out->path.find('#'); hash != std::string::npos) {
    out->path.resize(hash);
  }
  if (out->path.empty() || out->path.front() != '/') out->path = "/" + out->path;
  return out;
}

// Runs one exchange per hop, rewriting its own copy of the request in between. A redirect that is
// followed stays hidden from the caller's on_head. One that cannot be followed, for want of a
// usable Location or because the limit is reached, is handed over as the answer. With a limit of
// 5, the sixth redirect is that answer.
std::optional<ExchangeFailure> exchange_following(ExchangeRequest request, int max_redirects) {
  // Kept apart because the loop replaces request.on_head with a wrapper that still has to reach
  // the caller's own.
  const auto on_head = request.on_head;
  for (int hop = 0;; ++hop) {
    std::optional<Target> next;
    std::uint32_t redirect_status = 0;
    request.on_head = [&](std::uint32_t status, const std::string& headers) {
      if (hop < max_redirects && is_redirect(status)) {
        if (auto where = location_of(headers)) {
          auto target = resolve_location(request.target, *where);
          // HTTPS never falls back to plain HTTP: that reply is the answer.
          if (target && (target->secure || !request.target.secure)) {
            next = std::move(target);
            redirect_status = status;
            return false;
          }
        }
      }
      return on_head ? on_head(status, headers) : true;
    };
    auto failure = exchange(request);
    // Stopping at the head is no failure for exchange, so only next tells a redirect from a
    // finished answer.
    if (failure || !next) return failure;
    if (!same_host(request.target, *next)) {
      // Once removed, the line stays away, even if a later hop leads back to the first host.
      std::erase_if(request.header_lines,
                    [](const std::string& line) { return header_named(line, "authorization"); });
    }
    // 303 turns every method but HEAD into GET, 301 and 302 only POST. 307 and 308 keep method and
    // body, so the next exchange asks body_source from offset 0 again and on_sent restarts too.
    const bool to_get =
        redirect_status == 303 ||
        ((redirect_status == 301 || redirect_status == 302) && request.method == "POST");
    if (to_get && request.method != "HEAD") {
      request.method = "GET";
      // The lines describing the body go with it, or the GET would announce content it does not
      // send.
      request.body = {};
      request.body_source = nullptr;
      request.body_size = 0;
      std::erase_if(request.header_lines, [](const std::string& line) {
        return header_named(line, "content-type") || header_named(line, "content-length");
      });
    }
    request.target = std::move(*next);
  }
}

}  // namespace tlv::web
