#pragma once
// The canonical text of a JSON value, over which the version manifest is
// signed: members sorted by the bytes of their keys, no blanks, strings with
// only the required escapes, doubles in one fixed form, integers as digits.
#include <string>
#include <string_view>

#include "common/json.h"

namespace tlv::upd {

// Appends the canonical text of `value`. Deep nesting is walked without
// recursion, so no document can exhaust the stack.
void canonical_json(const Json& value, std::string& out);

// One double: NaN, Infinity, -Infinity; plain decimals with ".0" when the
// decimal exponent is -4..15; else the shortest mantissa with e+NN / e-NN.
std::string json_float_text(double value);

// Appends `text` quoted, escaping only '"', '\\' and controls below U+0020.
void json_string_text(std::string_view text, std::string& out);

}  // namespace tlv::upd
