/*
 * Prints JSON values and parses outside text. Parsing first runs cheap scans over the bytes, so
 * text nested too deep is refused before any value is built.
 */
#include "common/json.h"

#include <exception>

namespace tlv {

std::string json_compact(const Json& value) {
  // Non-ASCII characters stay as UTF-8; the replace handler keeps dump from throwing on invalid
  // bytes.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string json_indented(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Counts in a loop, without recursion, so deep input costs no stack. With a limit of 2, "[[["
// gives index 2.
std::size_t json_too_deep_at(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

bool json_depth_within(std::string_view text, std::size_t limit) {
  return json_too_deep_at(text, limit) == std::string_view::npos;
}

std::optional<Json> json_parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!json_depth_within(text)) return std::nullopt;
  // The parser takes a NUL byte for the end of the text; JSON never holds
  // one, so whatever follows it must not be ignored.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    // With exceptions off, a syntax error comes back as a discarded value.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tlv
