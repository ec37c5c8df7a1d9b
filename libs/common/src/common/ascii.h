#pragma once
// ASCII-only comparison and trimming, for protocol texts and file names at
// every layer.
#include <string>
#include <string_view>

namespace tlv {

// Equal when only the case of A–Z differs (header names, file names).
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A–Z as a–z; every other byte as it is.
inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Without leading and trailing `blanks` (by default the ASCII blanks: space,
// tab, CR, LF, VT, FF); a view into `text`. unicode::trim strips every
// Unicode blank.
inline std::string_view trim(std::string_view text, std::string_view blanks = " \t\r\n\v\f") {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace tlv
