#pragma once
// Lenient reading of JSON that comes from outside (the recorder, the AI, a
// peer, the page, a stored file edited by hand). No reader throws, and every
// reader treats a value of the wrong type exactly as an absent one: a member
// of an array or text is absent, a text where a number is wanted is absent.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace tlv {

// The member `key` of an object; null when `value` is no object or lacks it.
const Json* json_member(const Json& value, std::string_view key);
// The member at the end of a path of keys, each step an object
// ({"data", "fail_reason"}); null as soon as one step is missing.
const Json* json_at(const Json& value, std::initializer_list<std::string_view> path);
// The same member as a reference, with a null value in place of an absent
// one, for reads that go on with what they found.
const Json& json_member_or_null(const Json& value, std::string_view key);

// A text; null for any other type.
const std::string* json_text(const Json* value);
// A text member copied; absent when missing or not a text.
std::optional<std::string> json_text_member(const Json& value, std::string_view key);
// The text at the end of a path of keys (see json_at) copied; absent when
// missing or not a text.
std::optional<std::string> json_text_at(const Json& value,
                                        std::initializer_list<std::string_view> path);
// A text member copied, else `fallback`.
std::string json_text_or(const Json& value, std::string_view key, std::string_view fallback = {});
// Any number, integers included.
std::optional<double> json_number(const Json* value);
// A number written without fraction or exponent that fits a signed 64-bit
// integer.
std::optional<std::int64_t> json_int(const Json* value);
// true or false; absent for 0, 1, "true" and every other value.
std::optional<bool> json_bool(const Json* value);

}  // namespace tlv
