#pragma once
// UTF-8 inside the program, UTF-16 at the Windows boundary. Both directions
// replace what is not valid text (bad UTF-8 sequences, unpaired surrogates)
// by U+FFFD, so a conversion never fails and never drops a character
// silently.
#include <filesystem>
#include <string>
#include <string_view>

namespace tlv::os {

std::u16string utf16_from_utf8(std::string_view text);
std::string utf8_from_utf16(std::u16string_view text);

// UTF-8 text <-> path, the same on both targets (never the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

#ifdef _WIN32
// wchar_t is a UTF-16 unit on Windows.
inline std::wstring wide_from_utf8(std::string_view text) {
  std::u16string u = utf16_from_utf8(text);
  return std::wstring(u.begin(), u.end());
}
inline std::string utf8_from_wide(std::wstring_view text) {
  return utf8_from_utf16(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

}  // namespace tlv::os
