#include "base/json.h"

#include <exception>

namespace tlv {

std::string json_compact(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string json_indented(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::optional<Json> json_parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // The parser takes a NUL byte for the end of the text; JSON never holds
  // one, so whatever follows it must not be ignored.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tlv
