// Splits an address the way the Windows URL cracker does, with its limits:
// host names up to 255 UTF-16 units, path and query up to 8,191 each.
#include <charconv>

#include "base/text.h"
#include "net/net.h"

namespace tlv::net {
namespace {

constexpr std::size_t kMaxHostUnits = 255;
constexpr std::size_t kMaxPathUnits = 8'191;

// UTF-16 length of UTF-8 text; absent when the text is not UTF-8.
std::optional<std::size_t> utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The high bits of a lead byte give the sequence length: 0xC3 starts with binary 110 and opens
    // two bytes. A continuation byte in lead position, or 0xF8 and above, gives 0 and ends the
    // count with no result.
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xe  ? 3
                      : (c >> 3) == 0x1e ? 4
                                         : 0;
    if (len == 0 || i + len > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return std::nullopt;
    }
    // Four-byte sequences encode code points beyond U+FFFF, which UTF-16 writes as two units: "é"
    // counts 1 for its 2 bytes, U+1F600 counts 2 for its 4.
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace

Result<SplitUrl> split_url(std::string_view url) {
  const auto invalid = [] { return fail("dirección no válida"); };
  // Blanks and control characters would change what goes on the wire.
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return invalid();
  }
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return invalid();
  SplitUrl out;
  out.scheme = lower_ascii(url.substr(0, sep));
  if (out.scheme != "https" && out.scheme != "http") return invalid();
  out.port = out.scheme == "https" ? 443 : 80;
  std::string_view rest = url.substr(sep + 3);

  // The authority ends at the first of these, so an "@" or ":" in the path or query never reaches
  // the host and port parsing.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // User information goes before the port is looked for; otherwise the first colon of "u:p@h:81"
  // would end the host at "u".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port_text;
  // A bracketed host contains colons itself, so the port is sought only after "]": "[::1]:81"
  // gives host "[::1]", brackets kept, and port 81.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return invalid();
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return invalid();
      port_text = after.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return invalid();
  const auto host_units = utf16_units(host);
  if (!host_units || *host_units > kMaxHostUnits) return invalid();
  // "host:" with nothing after the colon keeps the scheme's default port. Otherwise the whole text
  // must be a number from 1 to 65535: "80x" stops short of the end and is refused, and the range
  // check keeps the cast from truncating.
  if (!port_text.empty()) {
    unsigned port = 0;
    const auto [p, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || p != port_text.data() + port_text.size() || port == 0 ||
        port > 65535) {
      return invalid();
    }
    out.port = static_cast<std::uint16_t>(port);
  }
  out.host = std::string(host);

  const std::size_t extra_at = rest.find_first_of("?#");
  const std::string_view path = rest.substr(0, extra_at);
  const std::string_view extra =
      extra_at == std::string_view::npos ? std::string_view() : rest.substr(extra_at);
  // The second limit covers the query with its "?" and the fragment together, although the
  // fragment is dropped afterwards.
  const auto path_units = utf16_units(path);
  const auto extra_units = utf16_units(extra);
  if (!path_units || *path_units > kMaxPathUnits || !extra_units || *extra_units > kMaxPathUnits) {
    return invalid();
  }
  // The fragment belongs to the reader of a page, never to the request.
  const std::string_view query = extra.substr(0, extra.find('#'));
  out.target = path.empty() ? "/" : std::string(path);
  out.target += query;
  return out;
}

}  // namespace tlv::net
