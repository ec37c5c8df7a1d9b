#pragma once
// Small text formatting for the director (this compiler has no std::format).
#include <initializer_list>
#include <string>
#include <string_view>

namespace tlv::director {

// `pattern` with each "{}" replaced by the next argument, "{{" by "{" and
// "}}" by "}".
std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args);
// A number with `decimals` digits after the point ("%.*f").
std::string fixed_text(double value, int decimals);
// One decimal, zero-padded to six characters ("%06.1f"): 12.3 gives 0012.3.
std::string padded_second(double value);

}  // namespace tlv::director
