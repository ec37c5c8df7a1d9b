#pragma once
// Text helpers shared by every module.
#include <string>
#include <string_view>

namespace tlv {

// Keeps Unicode letters and numbers and "-", every other character -> "_".
std::string file_slug(std::string_view text);
// 32 lower-case hex characters from the secure random source.
std::string random_id();
// CR and LF each become one blank.
std::string one_line(std::string_view text);
bool is_valid_utf8(std::string_view text);
// The first `count` characters (code points) of UTF-8 text; a byte that is
// not valid UTF-8 counts as one character.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace tlv
