/*
 * Lists a folder through the system's find calls: the folder becomes a search pattern, and each
 * entry's kind comes from the data found with it. Entry paths are built from the folder as the
 * caller gave it, not from its long form. An error midway drops the entries gathered so far and is
 * returned instead.
 */
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "os/folder_list.h"
#include "os/path_form.h"
#include "os/reparse_windows.h"
#include "os/utf16.h"

namespace tlv::os {

namespace {

std::string failure_text(const std::filesystem::path& folder, DWORD code) {
  return path_to_utf8(folder) + ": " + std::system_category().message(static_cast<int>(code));
}

// The link test comes first, since a link to a folder carries the directory attribute too.
EntryKind kind_of(const WIN32_FIND_DATAW& found) {
  // The listing gives a reparse point's tag with it.
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      reparse_tag_is_link(found.dwReserved0)) {
    return EntryKind::link;
  }
  return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::folder
                                                                  : EntryKind::file;
}

}  // namespace

Result<std::vector<FolderEntry>> folder_list(const std::filesystem::path& folder) {
  std::wstring pattern = path_long_form(folder).native();
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A drive's empty root has not even "." to give.
    if (code == ERROR_FILE_NOT_FOUND && entry_kind_followed(folder) == EntryKind::folder) {
      return entries;
    }
    return fail(failure_text(folder, code));
  }
  DWORD code = ERROR_NO_MORE_FILES;
  while (true) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      entries.push_back(FolderEntry{folder / std::wstring(name), kind_of(found)});
    }
    if (!FindNextFileW(search, &found)) {
      // Read before FindClose, which may overwrite the last error.
      code = GetLastError();
      break;
    }
  }
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return fail(failure_text(folder, code));
  return entries;
}

}  // namespace tlv::os
