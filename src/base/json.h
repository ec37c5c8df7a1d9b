#pragma once
// The program's one JSON value type: objects keep the order of their members.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tlv {

using Json = nlohmann::ordered_json;

// Compact text: no blanks, floats in shortest round-trip form with a fraction
// or exponent, non-finite numbers as null, invalid UTF-8 replaced.
std::string json_compact(const Json& value);

// Indented text: two blanks per level, ": " after keys, no final line end.
std::string json_indented(const Json& value);

// Strict parse: no exceptions, no leading BOM, the whole text must be one
// value. Absent on any fault.
std::optional<Json> json_parse(std::string_view text);

}  // namespace tlv
