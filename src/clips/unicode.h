#pragma once
// UTF-8 text helpers with Unicode's case mappings and character classes,
// the same on both targets (tables generated from the Unicode data files);
// the decoding itself is common/utf8.h's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace tlv::clips {

// Characters (code points); a byte that is not UTF-8 counts as one.
std::size_t utf8_length(std::string_view text);

// Full case mappings (one character may become several).
std::string utf8_lower(std::string_view text);
std::string utf8_upper(std::string_view text);
bool is_alnum(char32_t cp);
bool is_white_space(char32_t cp);
// White space (Unicode's White_Space) removed at both ends.
std::string utf8_trim(std::string_view text);
// The letters and digits of the text, lower-cased; everything else dropped.
std::string alnum_lower(std::string_view text);

}  // namespace tlv::clips
