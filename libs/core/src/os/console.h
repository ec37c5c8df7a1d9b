#pragma once
// The program's standard output. The Windows product is a windowed program
// with no console of its own; its standard output exists only when the
// caller redirected it (a pipe or a file), and the bytes go there exactly as
// given (no line-end translation).
#include <string_view>

namespace tlv::os {

// Writes all bytes to standard output; false when there is none or a write
// failed.
bool write_stdout(std::string_view bytes);

}  // namespace tlv::os
