/*
 * Converts between UTF-8 and UTF-16 through the shared routines, cuts text to fit fixed UTF-16
 * fields, and rewrites damaged UTF-8 as valid UTF-8. The repair works one code point at a time:
 * decode_one reads it and moves the index on, append_utf8 writes it back. Its decoder is separate
 * from the shared one and can give fewer U+FFFD for the same bytes.
 */
#include "win/text16.h"

#include <cstdint>

#include "win/utf16.h"

namespace tlv::core::text16 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`; advances `i`. Invalid input gives U+FFFD and
// consumes one byte (or the valid prefix of a cut sequence).
char32_t decode_one(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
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
    ++i;
    return kReplacement;
  }
  std::size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    // The byte that breaks the sequence is not consumed, so C3 41 gives U+FFFD and then "A".
    if ((b & 0xC0) != 0x80) {
      i = j;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  // These faults show only after the full sequence has been read, so ED A0 80 gives one U+FFFD
  // here but three in utf16_from_utf8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string from_utf8(std::string_view text) { return utf16_from_utf8(text); }

std::string to_utf8(std::u16string_view text) { return utf8_from_utf16(text); }

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) append_utf8(out, decode_one(text, i));
  return out;
}

std::u16string field_cut(std::string_view text, std::size_t units) {
  std::u16string wide = from_utf8(text);
  // With units = 3, "a" followed by U+1F600 takes three units; keep is 2, which would split the
  // pair, so only "a" remains.
  const std::size_t keep = units == 0 ? 0 : units - 1;
  if (wide.size() <= keep) return wide;
  std::size_t cut = keep;
  // Never leave the first half of a pair behind without its second half.
  if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
  wide.resize(cut);
  return wide;
}

}  // namespace tlv::core::text16
