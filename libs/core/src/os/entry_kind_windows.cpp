/*
 * Tells what stands at a path from its Windows attributes. entry_kind reads them by name and opens
 * the entry only when it is a reparse point, to learn from its tag whether it is a link.
 * entry_kind_followed opens the path first, so that the system resolves the links, and reads the
 * attributes of what it reached.
 */
#include <windows.h>

#include "os/entry_kind.h"
#include "os/path_form.h"
#include "os/reparse_windows.h"

namespace tlv::os {

namespace {

EntryKind kind_of_attributes(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder : EntryKind::file;
}

EntryKind missing_or_other() {
  // Must run before another system call replaces the last error of the one that failed.
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                 error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH ||
                 error == ERROR_FILENAME_EXCED_RANGE
             ? EntryKind::missing
             : EntryKind::other;
}

}  // namespace

EntryKind entry_kind(const std::filesystem::path& path) {
  const std::filesystem::path whole = path_long_form(path);
  const DWORD attributes = GetFileAttributesW(whole.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return missing_or_other();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return kind_of_attributes(attributes);
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link instead of its target; without
  // FILE_FLAG_BACKUP_SEMANTICS a folder would not open at all.
  HANDLE handle = CreateFileW(whole.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD tag = 0;
  if (handle != INVALID_HANDLE_VALUE) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
      tag = info.ReparseTag;
    }
    CloseHandle(handle);
  }
  return reparse_tag_is_link(tag) ? EntryKind::link : kind_of_attributes(attributes);
}

EntryKind entry_kind_followed(const std::filesystem::path& path) {
  // Opening follows every link to its end; a link that leads nowhere does
  // not open.
  HANDLE handle = CreateFileW(path_long_form(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return missing_or_other();
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  // Something did open, so unreadable attributes give `other`, not `missing`.
  return known ? kind_of_attributes(info.dwFileAttributes) : EntryKind::other;
}

}  // namespace tlv::os
