/*
 * Looks up one header in a raw block, line by line; lines without a colon, such as the status
 * line, are passed over.
 */
#include "base/text.h"
#include "common/ascii.h"
#include "net/net.h"

namespace tlv::net {
std::optional<std::string> header_value(std::string_view headers, std::string_view name) {
  while (!headers.empty()) {
    const std::size_t nl = headers.find('\n');
    const std::string_view line = headers.substr(0, nl);
    headers = nl == std::string_view::npos ? std::string_view() : headers.substr(nl + 1);
    // Only the first colon divides, so a value may contain more.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (ascii_iequals(trim(line.substr(0, colon)), name)) {
      return std::string(trim(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

}  // namespace tlv::net
