#pragma once
// Small UTF-8 walking helpers: one code point at a time, Unicode White_Space
// and trimming by it. Header-only so that any module can use them.
#include <cstddef>
#include <string_view>

namespace tlv {

inline constexpr char32_t kBadCodePoint = 0xFFFD;

// Decodes the code point at `pos` and advances `pos` past it. A malformed or
// cut sequence yields U+FFFD and advances by one byte.
inline char32_t utf8_next(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kBadCodePoint;
  }
  if (pos + extra >= text.size()) {
    ++pos;
    return kBadCodePoint;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((byte(pos + k) & 0xC0) != 0x80) {
      ++pos;
      return kBadCodePoint;
    }
    cp = (cp << 6) | (byte(pos + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kBadCodePoint;
  }
  pos += extra + 1;
  return cp;
}

// Length in bytes of the code point that ends at `end` (exclusive), walking
// back over continuation bytes; at least 1.
inline std::size_t utf8_prev_len(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  std::size_t probe = start;
  utf8_next(text, probe);
  return probe == end ? end - start : 1;
}

// The Unicode White_Space property.
inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

inline std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(utf8_next(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

inline std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t len = utf8_prev_len(text, end);
    std::size_t probe = end - len;
    if (!is_white_space(utf8_next(text, probe))) break;
    end -= len;
  }
  return text.substr(0, end);
}

inline std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace tlv
