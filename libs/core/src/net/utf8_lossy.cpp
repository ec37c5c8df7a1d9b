/*
 * Walks the input once, copying well-formed sequences unchanged; the lead byte fixes how many
 * continuation bytes must follow, and a failed sequence leaves a single replacement.
 */
#include "net/utf8_lossy.h"

namespace tlv::core {

// Each maximal invalid subpart becomes one U+FFFD, as decoders commonly do.
std::string utf8_lossy(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Only the first continuation byte has a narrower range: the raised floors for E0 and F0
    // refuse overlong forms, the lowered ceilings refuse surrogates (ED) and values above U+10FFFF
    // (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      if (j >= s.size()) {
        ok = false;
        break;
      }
      unsigned char d = byte(j);
      unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      if (d < l || d > h) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.substr(i, need + 1));
      i += need + 1;
    } else {
      out += kReplacement;
      // The byte that failed is read again as a possible lead: E2 82 41 gives one U+FFFD, then
      // "A".
      i = j;
    }
  }
  return out;
}

}  // namespace tlv::core
