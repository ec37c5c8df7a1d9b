#pragma once
// The program's one JSON value type: objects keep the order of their members.
#include <nlohmann/json.hpp>
#include <cstddef>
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

// Deepest nesting of arrays and objects that a parse accepts. Copying or
// printing a value recurses once per level, so outside bytes nested much
// deeper would overflow the stack of whichever thread touches the value.
inline constexpr std::size_t kJsonMaxDepth = 512;

// True when no array or object in the text is nested deeper than `limit`
// levels; brackets inside strings do not count. A cheap scan that runs before
// the parser builds anything.
bool json_depth_within(std::string_view text, std::size_t limit = kJsonMaxDepth);
// Where the text first opens a value deeper than the limit (counted outside
// strings, before any value is built); npos when it never does.
std::size_t json_too_deep_at(std::string_view text, std::size_t limit = kJsonMaxDepth);

// Strict parse: no exceptions, no leading BOM, the whole text must be one
// value nested at most kJsonMaxDepth deep. Absent on any fault.
std::optional<Json> json_parse(std::string_view text);

}  // namespace tlv
