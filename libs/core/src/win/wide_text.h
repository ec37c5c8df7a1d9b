#pragma once
// UTF-8 <-> UTF-16 at the Windows boundary.
#ifdef _WIN32
#include <optional>
#include <string>
#include <string_view>

namespace tlv::core {

// UTF-16 from Windows as UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);
// Absent when the text holds an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view text);
// UTF-8 as UTF-16 for Windows; invalid bytes become U+FFFD.
std::wstring widen(std::string_view text);

}  // namespace tlv::core
#endif
