#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "os/final_path.h"
#include "os/path_form.h"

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

// The same name from the file's name within its volume, put after the
// volume that `whole` starts with. Only where the system gives no final name
// though the file is open (wine gives none past 260 characters): a link to
// another volume would be named on the wrong one.
std::optional<std::filesystem::path> name_on_volume(HANDLE handle,
                                                    const std::filesystem::path& whole) {
  std::vector<std::byte> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, buffer.data(),
                                    static_cast<DWORD>(buffer.size()))) {
    return std::nullopt;
  }
  DWORD bytes = 0;
  std::memcpy(&bytes, buffer.data() + offsetof(FILE_NAME_INFO, FileNameLength), sizeof bytes);
  std::wstring name(bytes / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), buffer.data() + offsetof(FILE_NAME_INFO, FileName),
              name.size() * sizeof(wchar_t));
  const std::wstring root = whole.root_name().native();
  if (root.size() == 2 && root[1] == L':') return std::filesystem::path(root + name);
  // A network file's name within its volume starts with its server.
  if (root.size() > 2 && (root[0] == L'\\' || root[0] == L'/') && root[2] != L'?') {
    return std::filesystem::path(L"\\" + name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path whole =
      path_is_absolute(path) ? path : std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  // Opening for no access at all is enough to ask for the name, and a folder
  // opens only with backup semantics.
  HANDLE handle = CreateFileW(path_long_form(whole).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring name(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length > 0 && length < name.size()) {
      name.resize(length);
      CloseHandle(handle);
      return std::filesystem::path(usual_form(std::move(name)));
    }
    // Too small: the system says the size it needs (its end included), or,
    // under wine, only that there is more.
    if (length == 0 && GetLastError() != ERROR_MORE_DATA) break;
    name.assign(length > 0 ? length + 1 : name.size() * 8, L'\0');
  }
  std::optional<std::filesystem::path> named = name_on_volume(handle, whole);
  CloseHandle(handle);
  return named;
}

}  // namespace tlv::os
