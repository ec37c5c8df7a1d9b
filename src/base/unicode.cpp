/*
 * Answers property questions about code points by binary search in sorted constant tables, and
 * builds lower-casing and trimming on the answers. to_lower walks the text and gives each
 * character to the first rule that fits: ASCII, bad byte, capital sigma, special mapping, simple
 * mapping. Only the sigma rule looks at neighbouring characters. from_windows1252 needs none of
 * these tables, and nothing here keeps state between calls.
 */
#include "base/unicode.h"

#include <algorithm>

namespace tlv::unicode {

extern const CodeRange kLetterOrNumber[];
extern const std::size_t kLetterOrNumberSize;
extern const CodeRange kWhiteSpace[];
extern const std::size_t kWhiteSpaceSize;
extern const CodeRange kCased[];
extern const std::size_t kCasedSize;
extern const CodeRange kCaseIgnorable[];
extern const std::size_t kCaseIgnorableSize;
extern const CaseMapping kLowerCase[];
extern const std::size_t kLowerCaseSize;
extern const SpecialMapping kSpecialLowerCase[];
extern const std::size_t kSpecialLowerCaseSize;

namespace {

// The table must ascend by `first` without overlaps, so the last range that starts at or before
// `cp` is the only one that can hold it. With ranges 10-20 and 30-40, 25 finds 30-40 as the first
// later start, steps back to 10-20 and fails, as 25 is above 20.
bool in_ranges(const CodeRange* table, std::size_t size, char32_t cp) {
  const CodeRange* end = table + size;
  const CodeRange* it =
      std::upper_bound(table, end, cp, [](char32_t c, const CodeRange& r) { return c < r.first; });
  // `cp` lies before the first range (or the table is empty); stepping back would leave the table.
  if (it == table) return false;
  --it;
  return cp <= it->last;
}

// Needs kLowerCase in ascending order of `from`; a code point without an entry is its own lower
// case.
char32_t simple_lower(char32_t cp) {
  const CaseMapping* end = kLowerCase + kLowerCaseSize;
  const CaseMapping* it = std::lower_bound(
      kLowerCase, end, cp, [](const CaseMapping& m, char32_t c) { return m.from < c; });
  return (it != end && it->from == cp) ? it->to : cp;
}

constexpr char32_t kCapitalSigma = 0x3A3;

// Start of the character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // `end` must be above 0, or this subtraction wraps around.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  // Decoding forward again proves the guess: only a sequence that ends exactly at `end` counts as
  // one character.
  std::size_t pos = start;
  utf8_decode(text, pos);
  return pos == end ? start : end - 1;  // a stray byte stands alone
}

// Final sigma: a cased letter before it and none after it, case-ignorable
// characters passed over on both sides. Each scan stops at the first other
// character, so a long text costs linear time.
bool is_final_sigma(std::string_view text, std::size_t start, std::size_t after) {
  bool cased_before = false;
  std::size_t end = start;
  while (end > 0) {
    std::size_t prev = previous_start(text, end);
    std::size_t pos = prev;
    char32_t c = utf8_decode(text, pos);
    end = prev;
    if (is_case_ignorable(c)) continue;
    cased_before = is_cased(c);
    break;
  }
  // A sigma that starts a word, or stands alone, takes the ordinary form 0x3C3.
  if (!cased_before) return false;
  std::size_t pos = after;
  while (pos < text.size()) {
    char32_t c = utf8_decode(text, pos);
    if (is_case_ignorable(c)) continue;
    return !is_cased(c);
  }
  // Nothing but case-ignorable characters, or nothing at all, follows up to the end of the text,
  // so the sigma closes its word.
  return true;
}

}  // namespace

bool is_letter_or_number(char32_t cp) {
  return in_ranges(kLetterOrNumber, kLetterOrNumberSize, cp);
}
bool is_white_space(char32_t cp) { return in_ranges(kWhiteSpace, kWhiteSpaceSize, cp); }
bool is_cased(char32_t cp) { return in_ranges(kCased, kCasedSize, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorable, kCaseIgnorableSize, cp); }

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++pos;
      continue;
    }
    char32_t cp = utf8_decode(text, pos);
    if (cp == kReplacementCharacter && pos == start + 1) {
      out += text[start];  // keep bytes that are not UTF-8 as they are
      continue;
    }
    // Must come before the table lookups, which see one code point without its neighbours.
    if (cp == kCapitalSigma) {
      utf8_append(out, is_final_sigma(text, start, pos) ? 0x3C2 : 0x3C3);
      continue;
    }
    bool special = false;
    for (std::size_t i = 0; i < kSpecialLowerCaseSize; ++i) {
      if (kSpecialLowerCase[i].from == cp) {
        // One character may become up to three; a zero fills an unused place and is not written.
        for (char32_t c : kSpecialLowerCase[i].to) {
          if (c) utf8_append(out, c);
        }
        special = true;
        break;
      }
    }
    if (!special) utf8_append(out, simple_lower(cp));
  }
  return out;
}

std::string from_windows1252(std::string_view bytes) {
  // 0x80..0x9F; everything else is the Latin-1 code point of the byte.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Byte 0x80 takes entry 0, U+20AC; byte 0xE9 lies outside the table's span and stays U+00E9,
    // two bytes in UTF-8.
    utf8_append(out, b >= 0x80 && b < 0xA0 ? char32_t(kHigh[b - 0x80]) : char32_t(b));
  }
  return out;
}

// The result is a view into `text`, so it is valid only as long as the caller's bytes are. Text of
// white space alone gives an empty view.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t pos = begin;
    if (!is_white_space(utf8_decode(text, pos))) break;
    begin = pos;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4) {
      --start;
    }
    std::size_t pos = start;
    char32_t cp = utf8_decode(text, pos);
    // When the last bytes do not decode as one character ending at `end`, they are kept and
    // trimming stops there.
    if (pos != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tlv::unicode
