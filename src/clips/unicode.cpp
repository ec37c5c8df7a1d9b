#include "clips/unicode.h"

#include <algorithm>
#include <iterator>

namespace tlv::clips {
namespace {

struct CaseMapping {
  std::uint32_t cp;
  std::uint32_t to[3];
};
struct CodeRange {
  std::uint32_t first, last;
};

#include "clips/unicode_tables.inc"

template <std::size_t N>
const CaseMapping* find_mapping(const CaseMapping (&table)[N], char32_t cp) {
  auto it = std::lower_bound(std::begin(table), std::end(table), std::uint32_t(cp),
                             [](const CaseMapping& m, std::uint32_t c) { return m.cp < c; });
  return (it != std::end(table) && it->cp == cp) ? it : nullptr;
}

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(table), std::end(table), std::uint32_t(cp),
                             [](std::uint32_t c, const CodeRange& r) { return c < r.first; });
  if (it == std::begin(table)) return false;
  --it;
  return cp >= it->first && cp <= it->last;
}

template <std::size_t N>
std::string map_case(std::string_view text, const CaseMapping (&table)[N], bool lower) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {  // ASCII is in the tables too, but this is the common case
      char c = static_cast<char>(b);
      if (lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      } else if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
      out.push_back(c);
      ++pos;
      continue;
    }
    char32_t cp = utf8_next(text, pos);
    if (const CaseMapping* m = find_mapping(table, cp)) {
      for (std::uint32_t to : m->to) {
        if (to != 0) utf8_append(out, to);
      }
    } else {
      utf8_append(out, cp);
    }
  }
  return out;
}

}  // namespace

char32_t utf8_next(std::string_view text, std::size_t& pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool utf8_valid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t before = pos;
    char32_t cp = utf8_next(text, pos);
    // A real U+FFFD takes three bytes; a bad sequence advances by one.
    if (cp == 0xFFFD && pos - before == 1) return false;
  }
  return true;
}

std::string utf8_sanitize(std::string_view text) {
  if (utf8_valid(text)) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) utf8_append(out, utf8_next(text, pos));
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) {
    utf8_next(text, pos);
    ++n;
  }
  return n;
}

std::string utf8_lower(std::string_view text) { return map_case(text, kLowerMap, true); }
std::string utf8_upper(std::string_view text) { return map_case(text, kUpperMap, false); }

bool is_alnum(char32_t cp) { return in_ranges(kAlnumRanges, cp); }
bool is_white_space(char32_t cp) { return in_ranges(kSpaceRanges, cp); }

std::string utf8_trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!is_white_space(utf8_next(text, next))) break;
    start = next;
  }
  std::size_t end = start;  // one past the last non-space character
  std::size_t pos = start;
  while (pos < text.size()) {
    char32_t cp = utf8_next(text, pos);
    if (!is_white_space(cp)) end = pos;
  }
  return std::string(text.substr(start, end - start));
}

std::string alnum_lower(std::string_view text) {
  std::string kept;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8_next(text, pos);
    if (is_alnum(cp)) utf8_append(kept, cp);
  }
  return utf8_lower(kept);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tlv::clips
