#pragma once
// Text helpers of the desktop pieces: cuts into fixed-size UTF-16 fields.
// The conversions themselves are those of os/utf16.h.
#include <cstddef>
#include <string>
#include <string_view>

namespace tlv::os::text16 {

// Text for a fixed field of `units` UTF-16 units that ends with a NUL: at
// most units - 1 units, never half of a surrogate pair. The NUL is not part
// of the answer.
std::u16string field_cut(std::string_view text, std::size_t units);

}  // namespace tlv::os::text16
