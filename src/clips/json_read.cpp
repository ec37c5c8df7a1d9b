// Lenient reading of JSON written by the recorder or the AI: a member of the
// wrong type counts as absent.
#include <cmath>
#include <limits>

#include "clips/clips.h"
#include "clips/unicode.h"

namespace tlv::clips {

const Json* json_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::int64_t> json_int(const Json* value) {
  if (value == nullptr) return std::nullopt;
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

std::optional<double> json_number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

const std::string* json_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  return value->get_ptr<const std::string*>();
}

std::optional<std::string> json_trimmed(const Json* value) {
  const std::string* text = json_text(value);
  if (text == nullptr) return std::nullopt;
  std::string trimmed = utf8_trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::vector<std::string> json_nonempty_strings(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& item : *value) {
    if (auto text = json_trimmed(&item)) out.push_back(std::move(*text));
  }
  return out;
}

Json json_seconds(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

double round1(double value) { return std::round(value * 10.0) / 10.0; }

}  // namespace tlv::clips
