#include <windows.h>

#include <string>
#include <string_view>

#include "os/final_path.h"

namespace tlv::os {

namespace {

// The system answers in its long form ("\\?\C:\…", "\\?\UNC\server\share\…");
// the usual form names the same place.
std::wstring usual_form(std::wstring name) {
  constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view kLong = L"\\\\?\\";
  if (name.starts_with(kUnc)) return L"\\\\" + name.substr(kUnc.size());
  if (name.starts_with(kLong)) return name.substr(kLong.size());
  return name;
}

}  // namespace

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
  // Opening for no access at all is enough to ask for the name, and a folder
  // opens only with backup semantics.
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring name(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) break;
    if (length < name.size()) {
      name.resize(length);
      CloseHandle(handle);
      return std::filesystem::path(usual_form(std::move(name)));
    }
    name.assign(length + 1, L'\0');  // the size it needs, its end included
  }
  CloseHandle(handle);
  return std::nullopt;
}

}  // namespace tlv::os
