/*
 * Converts text between UTF-8 and the UTF-16 of Windows by asking the system twice, first for the
 * length and then for the characters.
 */
#include <windows.h>

#include "win/wide_text.h"

namespace tlv::core {

namespace {

std::optional<std::string> to_utf8(std::wstring_view text, DWORD flags) {
  // The system call fails on a length of zero, so empty text has to return before it.
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                                 nullptr, 0, nullptr, nullptr);
  // With WC_ERR_INVALID_CHARS an unpaired surrogate ends here, as the first call then gives 0.
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(),
                      size, nullptr, nullptr);
  return out;
}

}  // namespace

// A failed conversion and an empty text both come back empty.
std::string narrow(std::wstring_view text) { return to_utf8(text, 0).value_or(std::string()); }

std::optional<std::string> narrow_strict(std::wstring_view text) {
  return to_utf8(text, WC_ERR_INVALID_CHARS);
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                 0);
  if (size <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace tlv::core
