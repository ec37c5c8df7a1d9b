#pragma once
// Text helpers of the desktop pieces: cuts into fixed-size UTF-16 fields.
// (Invalid UTF-8 is repaired by net/utf8_lossy.h.)
// from_utf8 / to_utf8 are the shared conversions of win/utf16.h.
#include <cstddef>
#include <string>
#include <string_view>

namespace tlv::core::text16 {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string from_utf8(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::u16string_view text);

// Text for a fixed field of `units` UTF-16 units that ends with a NUL: at
// most units - 1 units, never half of a surrogate pair. The NUL is not part
// of the answer.
std::u16string field_cut(std::string_view text, std::size_t units);

}  // namespace tlv::core::text16
