/*
 * Converts text between UTF-8 and UTF-16 and builds the path conversions on top. Towards UTF-16,
 * utf8_decode yields one code point at a time and append_utf16 splits the large ones; on the way
 * back, surrogate pairs are joined before utf8_append writes them. Paths follow the platform's
 * native character: wide ones pass through UTF-16, narrow ones keep their bytes unchanged.
 */
#include "os/utf16.h"

#include <type_traits>

#include "common/utf8.h"

namespace tlv::os {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F600 leaves 0xF600 here: the top bits 0x3D give D83D, the low ten bits 0x200 give DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) append_utf16(out, utf8_decode(text, pos));
  return out;
}

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // The length test comes before text[i + 1] is read, so a high surrogate at the end falls
    // through to the replacement.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      const char32_t c =
          0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      utf8_append(out, c);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      utf8_append(out, kReplacement);
    } else {
      utf8_append(out, u);
    }
  }
  return out;
}

namespace {

[[maybe_unused]] std::string utf8_of(const std::string& native) { return native; }
[[maybe_unused]] std::string utf8_of(const std::wstring& native) {
  std::u16string units(native.begin(), native.end());
  return utf8_from_utf16(units);
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, wchar_t>) {
    std::u16string units = utf16_from_utf8(text);
    return std::filesystem::path(std::wstring(units.begin(), units.end()));
  } else {
    return std::filesystem::path(std::string(text));
  }
}

std::string path_to_utf8(const std::filesystem::path& path) { return utf8_of(path.native()); }

}  // namespace tlv::os
