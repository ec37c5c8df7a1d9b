/*
 * Fills patterns in a single pass and prints numbers through snprintf. Inserted arguments are
 * never scanned again, so braces inside a request or JSON text come out unchanged.
 */
#include "director/text_format.h"

#include <cstdio>

namespace tlv::director {

std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const char following = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '{' && following == '{') {
      out += '{';
      ++i;
    } else if (c == '}' && following == '}') {
      out += '}';
      ++i;
    } else if (c == '{' && following == '}') {
      // Too few arguments leave the place empty, and surplus ones are ignored.
      if (next != args.end()) out.append(*next++);
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string fixed_text(double value, int decimals) {
  // Wide enough for the largest double, which has 309 digits before the point.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string padded_second(double value) {
  char text[400];
  std::snprintf(text, sizeof text, "%06.1f", value);
  return text;
}

}  // namespace tlv::director
