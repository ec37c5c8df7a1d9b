/*
 * Looks up members and converts values in parsed Json without throwing. The lookups return
 * pointers into the caller's value, the typed readers accept such a pointer, null included, and
 * the text helpers chain the two, so a missing step and a wrong type end in the same absent
 * result. A returned pointer is good only while the value it came from lives unchanged.
 */
#include "base/json_read.h"

#include <limits>

namespace tlv {

const Json* json_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const Json* json_at(const Json& value, std::initializer_list<std::string_view> path) {
  // An empty path returns the value itself.
  const Json* at = &value;
  for (std::string_view key : path) {
    at = json_member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

const Json& json_member_or_null(const Json& value, std::string_view key) {
  // Static, so the reference handed out for an absent member outlives the call.
  static const Json kNull = nullptr;
  const Json* found = json_member(value, key);
  return found == nullptr ? kNull : *found;
}

const std::string* json_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  return value->get_ptr<const std::string*>();
}

std::optional<std::string> json_text_member(const Json& value, std::string_view key) {
  const std::string* text = json_text(json_member(value, key));
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<std::string> json_text_at(const Json& value,
                                        std::initializer_list<std::string_view> path) {
  const std::string* text = json_text(json_at(value, path));
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::string json_text_or(const Json& value, std::string_view key, std::string_view fallback) {
  const std::string* text = json_text(json_member(value, key));
  return text == nullptr ? std::string(fallback) : *text;
}

std::optional<double> json_number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::int64_t> json_int(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Unsigned goes first because is_number_integer is true for it too: 9223372036854775808 is
  // absent here instead of being converted to a negative number.
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<bool> json_bool(const Json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace tlv
