// Lenient reading of JSON written by the recorder or the AI, on top of the
// shared readers: a member of the wrong type counts as absent.
#include <cmath>

#include "clips/clips.h"
#include "clips/unicode.h"

namespace tlv::clips {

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
