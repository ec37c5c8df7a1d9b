#pragma once
// Unicode properties and case from generated tables (same on both targets).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace tlv::unicode {

struct CodeRange {
  char32_t first, last;
};
struct CaseMapping {
  char32_t from, to;
};
struct SpecialMapping {
  char32_t from;
  char32_t to[3];  // ended by 0 when shorter
};

// Bytes in the Windows-1252 code page (what editors write as "ANSI" on
// Spanish and English Windows) as UTF-8. The five bytes the code page leaves
// unassigned keep their own code point, as Windows itself converts them.
std::string from_windows1252(std::string_view bytes);

// Alphabetic, or general category Nd, Nl or No.
bool is_letter_or_number(char32_t cp);
bool is_white_space(char32_t cp);
bool is_cased(char32_t cp);
bool is_case_ignorable(char32_t cp);

// Full Unicode lower-casing (final sigma included).
std::string to_lower(std::string_view text);
// Without leading and trailing White_Space characters.
std::string_view trim(std::string_view text);

}  // namespace tlv::unicode
