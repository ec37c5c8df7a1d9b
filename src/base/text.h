#pragma once
// Text helpers shared by every module.
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/utf8.h"

namespace tlv {

// Keeps Unicode letters and numbers and "-", every other character -> "_".
std::string file_slug(std::string_view text);
// 32 lower-case hex characters from the secure random source.
std::string random_id();
// CR and LF each become one blank.
std::string one_line(std::string_view text);
// The first `count` characters (code points) of UTF-8 text; a byte that is
// not valid UTF-8 counts as one character.
std::string first_chars(std::string_view text, std::size_t count);
// Every LF preceded by a CR, for files that Windows tools open (a CR that
// is already there is kept, so "\r\n" becomes "\r\r\n").
std::string lf_to_crlf(std::string_view text);
// Seconds with three decimals ("12.345"); a negative or non-finite value as
// "0.000".
std::string three_decimals(double seconds);

}  // namespace tlv
