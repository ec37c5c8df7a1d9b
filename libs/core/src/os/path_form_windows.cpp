#include <windows.h>

#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "os/path_form.h"

namespace tlv::os {

namespace {

bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool drive_absolute(std::wstring_view s) {
  return s.size() >= 3 && std::iswalpha(s[0]) && s[0] < 0x80 && s[1] == L':' && separator(s[2]);
}

bool network_or_device(std::wstring_view s) {
  return s.size() >= 2 && separator(s[0]) && separator(s[1]);
}

// "\\?\…" and "\\.\…" exactly as the system writes them: the system reads
// what follows literally.
bool device_path(std::wstring_view s) {
  return s.size() >= 4 && s[0] == L'\\' && s[1] == L'\\' && (s[2] == L'?' || s[2] == L'.') &&
         s[3] == L'\\';
}

// The parts of `rest` joined by "\", with "." dropped and ".." taking off
// the part before it; the first `fixed` parts (a share's server and name)
// are never taken off.
std::wstring joined_parts(std::wstring_view rest, std::size_t fixed) {
  std::vector<std::wstring_view> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !separator(rest[end])) ++end;
    const std::wstring_view part = rest.substr(start, end - start);
    if (part == L"..") {
      if (parts.size() > fixed) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::wstring out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += L'\\';
    out += parts[i];
  }
  return out;
}

}  // namespace

bool path_is_absolute(const std::filesystem::path& path) {
  const std::wstring_view s = path.native();
  return drive_absolute(s) || network_or_device(s);
}

std::filesystem::path path_long_form(const std::filesystem::path& path) {
  const std::wstring_view s = path.native();
  // The longest folder path the usual form takes (room left for a file name
  // of 8.3 characters).
  constexpr std::size_t kUsualLimit = MAX_PATH - 12;
  if (s.size() < kUsualLimit || device_path(s)) return path;
  if (drive_absolute(s)) {
    return std::filesystem::path(L"\\\\?\\" + std::wstring(s.substr(0, 2)) + L"\\" +
                                 joined_parts(s.substr(3), 0));
  }
  if (network_or_device(s)) {
    return std::filesystem::path(L"\\\\?\\UNC\\" + joined_parts(s.substr(2), 2));
  }
  return path;
}

}  // namespace tlv::os
