/*
 * Decodes UTF-8 one code point at a time, encodes code points back, and cleans whole byte strings.
 * Callers loop on utf8_decode with a position that it moves forward by at least one byte per call,
 * so such a loop ends on any input. utf8_lossy is that loop with valid pieces copied through.
 */
#include "os/utf8_lossy.h"

namespace tlv::core {

namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

char32_t utf8_decode(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // A stray continuation byte or an impossible lead (80 to C1, F5 to FF) uses up one byte.
    ++pos;
    return kReplacement;
  }
  std::size_t next = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++next) {
    const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (next >= text.size() || byte(next) < l || byte(next) > h) {
      // The byte that did not fit is left for the next call: E2 82 41 gives one U+FFFD, then "A".
      pos = next;
      return kReplacement;
    }
    cp = (cp << 6) | (byte(next) & 0x3F);
  }
  pos = next;
  return cp;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two-byte example: U+00E9 has top bits 3 and low bits 0x29, giving C3 A9. The longer forms
    // work alike, six bits per continuation byte.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8_decode(bytes, pos);
    // A valid sequence is copied as it is (a real U+FFFD included); only
    // broken ones become the replacement character.
    const std::string_view piece = bytes.substr(start, pos - start);
    if (cp == kReplacement && piece != "\xEF\xBF\xBD") {
      utf8_append(out, kReplacement);
    } else {
      out.append(piece);
    }
  }
  return out;
}

}  // namespace tlv::core
