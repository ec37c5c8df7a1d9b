// Query strings and byte ranges: pure text work shared by the routes.
#include <limits>

#include "base/text.h"
#include "http/http.h"
#include "os/utf8_lossy.h"

namespace tlv::http {

namespace {

// Takes request text apart without keeping any state: query_param finds and decodes one URL
// parameter, parse_range turns a range header into first and last byte offsets, and token_matches
// compares two strings. The two helpers are strict and report bad input through their result, -1
// or an absent value, which their callers test before using it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of 0 to 2^64 - 1 with an optional "+"; absent otherwise.
std::optional<std::uint64_t> whole_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before the multiplication, since unsigned overflow wraps silently. The maximum ends
    // in 5, so when value is already kMax / 10 the digits 0 to 5 still fit and 6 to 9 are refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// The first match wins. A name without "=" gives an empty text, a missing name gives nothing, and
// names are compared without decoding them.
std::optional<std::string> query_param(std::string_view url, std::string_view name) {
  auto mark = url.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(mark + 1);
  for (;;) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    auto eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    if (key == name) {
      std::string_view raw =
          eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
      std::string bytes;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '+') {
          bytes.push_back(' ');
        } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
                   hex_value(raw[i + 2]) >= 0) {
          // "%41" gives 4 * 16 + 1 = 65, the letter A.
          bytes.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
          i += 2;
        } else {
          // A "%" without two hex digits after it stays as it is, so "100%" is kept whole.
          bytes.push_back(c);
        }
      }
      // Converted only once all bytes are collected, because one character may span several
      // escapes: "%C3%B1" is two bytes but one ñ.
      return core::utf8_lossy(bytes);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

std::optional<ByteSpan> parse_range(std::string_view value, std::uint64_t length) {
  constexpr std::string_view kPrefix = "bytes=";
  if (value.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view rest = value.substr(kPrefix.size());
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view start_part = rest.substr(0, dash);
  std::string_view end_part = trim(rest.substr(dash + 1));
  ByteSpan span;
  if (start_part.empty()) {
    auto n = whole_number(end_part);
    if (!n) return std::nullopt;
    // The last n bytes: "bytes=-500" of 2000 gives 1500 to 1999. A count larger than the file
    // starts at 0.
    span.first = *n > length ? 0 : length - *n;
    span.last = length == 0 ? 0 : length - 1;
  } else {
    auto s = whole_number(trim(start_part));
    if (!s) return std::nullopt;
    span.first = *s;
    if (end_part.empty()) {
      // min(length, start + 8 MiB) - 1, computed without passing 2^64.
      std::uint64_t room = length > *s ? length - *s : 0;
      std::uint64_t count = room < kOpenRangeLimit ? room : kOpenRangeLimit;
      std::uint64_t end_exclusive = length > *s ? *s + count : length;
      span.last = end_exclusive == 0 ? 0 : end_exclusive - 1;
    } else {
      // A list such as "0-1,5-6" ends here as absent, because the comma is not a digit.
      auto e = whole_number(end_part);
      if (!e) return std::nullopt;
      span.last = *e;
    }
  }
  // Refuses a start past the end, a reversed span and "bytes=-0". With length 0 no range passes.
  if (span.first >= length || span.last < span.first) return std::nullopt;
  // An end beyond the file is cut, not refused: "bytes=0-9999" of 2000 gives 0 to 1999.
  if (span.last >= length) span.last = length - 1;
  return span;
}

bool token_matches(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  // Runs through every byte even after a difference, so the time taken does not show how much of
  // the start matched.
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

}  // namespace tlv::http
