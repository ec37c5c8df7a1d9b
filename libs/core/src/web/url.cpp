/*
 * Splits an http or https address into scheme, host, port and path for the download client, and
 * recognises the User-Agent header name whatever its case.
 */
#include "web/web.h"

namespace tlv::web {

std::optional<WebUrl> parse_web_url(std::string_view url) {
  WebUrl out;
  if (url.starts_with("https://")) {
    out.secure = true;
    out.port = 443;
    url.remove_prefix(8);
  } else if (url.starts_with("http://")) {
    out.secure = false;
    out.port = 80;
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const std::size_t slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  // The path keeps its query, and becomes "/" when no slash follows the host.
  out.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  const std::size_t colon = authority.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view after = authority.substr(colon + 1);
    bool all_digits = true;
    for (const char c : after) all_digits = all_digits && c >= '0' && c <= '9';
    if (all_digits) {
      // "host:" is refused rather than given the default port. Five digits at most keep the sum
      // below from overflowing: "99999" is computed exactly and then refused.
      if (after.empty() || after.size() > 5) return std::nullopt;
      unsigned port = 0;
      for (const char c : after) port = port * 10 + static_cast<unsigned>(c - '0');
      if (port > 65535) return std::nullopt;
      out.port = static_cast<std::uint16_t>(port);
      authority = authority.substr(0, colon);
    }
  }
  out.host = std::string(authority);
  return out;
}

bool is_user_agent_name(std::string_view name) {
  constexpr std::string_view kName = "user-agent";
  // Equal lengths let the loop index both names with one counter.
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

}  // namespace tlv::web
