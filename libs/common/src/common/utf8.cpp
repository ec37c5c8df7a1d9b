/*
 * Decodes, encodes, checks and repairs UTF-8. utf8_valid and utf8_lossy both walk the text through
 * utf8_decode, and tell a broken byte from a real U+FFFD by how far the position moved, so the
 * decoder's steps must stay exact.
 */
#include "common/utf8.h"

namespace tlv {

char32_t utf8_decode(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t size = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return kReplacementCharacter;
  }
  // Subtracting is sound because pos is below the size; a character cut short consumes just its
  // lead byte.
  if (size > text.size() - pos) {
    ++pos;
    return kReplacementCharacter;
  }
  // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. Just the
  // second byte has the narrowed range.
  for (std::size_t k = 1; k < size; ++k) {
    const unsigned char b = byte(pos + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      // Moves one byte even when later bytes fitted, so they are decoded again on their own.
      ++pos;
      return kReplacementCharacter;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += size;
  return cp;
}

// Writes the shortest form: U+00E9 becomes C3 A9. The code point is not checked, so surrogates and
// values above U+10FFFF are the caller's to keep out.
void utf8_append(std::string& out, char32_t cp) {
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

bool utf8_valid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (utf8_decode(text, pos) == kReplacementCharacter && pos == start + 1) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8_decode(bytes, pos);
    if (cp == kReplacementCharacter && pos == start + 1) {
      utf8_append(out, kReplacementCharacter);
    } else {
      // Copies the original bytes, so valid text comes out unchanged.
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

}  // namespace tlv
