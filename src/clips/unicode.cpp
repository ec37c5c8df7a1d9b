/*
 * Walks UTF-8 text one code point at a time to count, upper-case and filter it. Lower-casing,
 * trimming and the character classes go to the base Unicode helpers, while upper-casing searches a
 * sorted table of its own. The loops rely on utf8_decode moving the position forward, since
 * nothing else advances it past a non-ASCII character.
 */
#include "clips/unicode.h"

#include <algorithm>
#include <iterator>

#include "base/unicode.h"

namespace tlv::clips {
namespace {

struct CaseMapping {
  std::uint32_t cp;
  // Unused slots hold 0, which utf8_upper skips, so one entry can give one to three characters.
  std::uint32_t to[3];
};

#include "clips/upper_case_table.inc"

const CaseMapping* find_upper(char32_t cp) {
  // A binary search: kUpperMap must stay in ascending cp order. A miss lands on the next larger
  // entry or the end, hence the equality check.
  auto it = std::lower_bound(std::begin(kUpperMap), std::end(kUpperMap), std::uint32_t(cp),
                             [](const CaseMapping& m, std::uint32_t c) { return m.cp < c; });
  return (it != std::end(kUpperMap) && it->cp == cp) ? it : nullptr;
}

}  // namespace

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) {
    utf8_decode(text, pos);
    ++n;
  }
  return n;
}

std::string utf8_lower(std::string_view text) { return unicode::to_lower(text); }

std::string utf8_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      ++pos;
      continue;
    }
    char32_t cp = utf8_decode(text, pos);
    if (const CaseMapping* m = find_upper(cp)) {
      for (std::uint32_t to : m->to) {
        if (to != 0) utf8_append(out, to);
      }
    } else {
      utf8_append(out, cp);
    }
  }
  return out;
}

bool is_alnum(char32_t cp) { return unicode::is_letter_or_number(cp); }
bool is_white_space(char32_t cp) { return unicode::is_white_space(cp); }

std::string utf8_trim(std::string_view text) { return std::string(unicode::trim(text)); }

std::string alnum_lower(std::string_view text) {
  std::string kept;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8_decode(text, pos);
    if (is_alnum(cp)) utf8_append(kept, cp);
  }
  return utf8_lower(kept);
}

}  // namespace tlv::clips
