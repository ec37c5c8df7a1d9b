#include "os/reparse_windows.h"

#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/path_form.h"

namespace tlv::os {

namespace {

// The start of the system's reparse data for the two link kinds: the tag,
// the length, then the offsets of the names within the path buffer (a
// symbolic link's buffer follows one more word of flags).
struct ReparseHead {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
};
constexpr DWORD kSymlinkRelative = 1;

}  // namespace

bool reparse_tag_is_link(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT || tag == 0;
}

std::optional<std::filesystem::path> reparse_link_target(const std::filesystem::path& path) {
  HANDLE handle = CreateFileW(path_long_form(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::byte> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const BOOL read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &got, nullptr);
  CloseHandle(handle);
  if (!read || got < sizeof(ReparseHead)) return std::nullopt;
  ReparseHead head;
  std::memcpy(&head, data.data(), sizeof head);
  std::size_t names = sizeof head;
  DWORD flags = 0;
  if (head.tag == IO_REPARSE_TAG_SYMLINK) {
    if (got < names + sizeof flags) return std::nullopt;
    std::memcpy(&flags, data.data() + names, sizeof flags);
    names += sizeof flags;
  } else if (head.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return std::nullopt;
  }
  const std::size_t start = names + head.substitute_offset;
  if (start + head.substitute_length > got || head.substitute_length % 2 != 0) return std::nullopt;
  std::wstring target(head.substitute_length / 2, L'\0');
  std::memcpy(target.data(), data.data() + start, head.substitute_length);
  // An absolute target is stored in the system's own form, "\??\C:\…".
  constexpr std::wstring_view kNative = L"\\??\\";
  if ((flags & kSymlinkRelative) == 0 && target.starts_with(kNative)) {
    target = target.substr(kNative.size());
    constexpr std::wstring_view kUnc = L"UNC\\";
    if (target.starts_with(kUnc)) target = L"\\\\" + target.substr(kUnc.size());
  }
  return std::filesystem::path(target);
}

}  // namespace tlv::os
