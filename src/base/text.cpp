/*
 * Text helpers that each build a new string and keep no state of their own. Those that work by
 * character step through the text with utf8_decode, which moves the position past what it read.
 * The line-break ones work byte by byte, which is enough because no byte of a multi-byte UTF-8
 * character is below 0x80.
 */
#include "base/text.h"

#include <cmath>
#include <cstdio>

#include "base/unicode.h"
#include "os/system.h"

namespace tlv {

std::string file_slug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = utf8_decode(text, pos);
    // A real U+FFFD in the text takes three bytes, so an advance of one byte marks a bad byte
    // instead.
    bool invalid = cp == kReplacementCharacter && pos == start + 1;
    if (!invalid && (cp == '-' || unicode::is_letter_or_number(cp))) {
      out.append(text.substr(start, pos - start));
    } else {
      out += '_';
    }
  }
  return out;
}

std::string random_id() {
  unsigned char bytes[16];
  os::secure_random(bytes, sizeof(bytes));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) utf8_decode(text, pos);
  return std::string(text.substr(0, pos));
}

std::string lf_to_crlf(std::string_view text) {
  std::string out;
  // Room for one LF in 16 bytes; more of them only cost a reallocation.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string three_decimals(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f",
                std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
  return buffer;
}

}  // namespace tlv
