// Windows desktop: App Paths and install folders, process command lines
// through ntdll, top-level windows through EnumWindows.
#include <windows.h>
#include <winternl.h>

#include <algorithm>

#include "appwin/appwin_platform.h"
#include "base/files.h"
#include "base/unicode.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/utf16.h"

namespace tlv::appwin::platform {
namespace {

// wchar_t and char16_t are both 16 bits wide on Windows, so the units are copied without
// conversion.
std::u16string as_u16(const wchar_t* s, std::size_t n) {
  return std::u16string(reinterpret_cast<const char16_t*>(s), n);
}

std::wstring as_wide(std::string_view utf8) { return os::wide_from_utf8(utf8); }

std::string from_wide(const wchar_t* s, std::size_t n) {
  return os::utf8_from_wide(std::wstring_view(s, n));
}

// Joins in UTF-8 and widens once at the end. A path built from the narrow string would be read in
// the active code page and spoil non-ASCII folder names.
std::wstring joined(std::string_view a, std::string_view b, std::string_view c) {
  std::string s(a);
  s += '\\';
  s += b;
  s += '\\';
  s += c;
  return as_wide(s);
}

}  // namespace

// For each row the registered App Paths come before the usual install folders, machine-wide before
// per-user. One executable can appear twice, once from the registry and once from its folder.
// Unset variables are skipped.
std::vector<FoundBrowser> browser_candidates() {
  std::vector<FoundBrowser> out;
  for (const auto& row : browser_table()) {
    std::string name(row.exe_name);
    for (auto root : {os::RegistryRoot::LocalMachine, os::RegistryRoot::CurrentUser}) {
      if (auto p = os::app_path_from_registry(root, row.exe_name)) {
        out.push_back({path_from_utf8(*p), name});
      }
    }
    for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
      if (auto folder = os::env_get(var)) {
        out.push_back(
            {std::filesystem::path(joined(*folder, row.install_folder, row.exe_name)), name});
      }
    }
  }
  return out;
}

bool is_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::vector<std::uint32_t> browser_process_ids() {
  std::vector<std::uint32_t> pids;
  for (const auto& entry : os::process_list()) {
    // The table's names are lower case, while a process may report its name in mixed case.
    std::string lowered = unicode::to_lower(entry.exe_name);
    for (const auto& row : browser_table()) {
      if (lowered == row.exe_name) {
        pids.push_back(entry.pid);
        break;
      }
    }
  }
  return pids;
}

// Asks ntdll for the command line, which needs no more than limited query rights on the process. A
// missing function, a process that cannot be opened, a failed query and an empty command line all
// give nullopt.
std::optional<std::string> process_command_line(std::uint32_t pid) {
  using QueryFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
  // Looked up once, on the first call, and kept for the life of the process.
  static QueryFn query = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<QueryFn>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")))
                 : nullptr;
  }();
  if (!query) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  constexpr ULONG kProcessCommandLineInformation = 60;
  std::vector<unsigned char> buffer(8192);
  ULONG needed = 0;
  LONG status = query(process, kProcessCommandLineInformation, buffer.data(),
                      static_cast<ULONG>(buffer.size()), &needed);
  // A negative status is a failure. If the text did not fit in 8192 bytes, needed holds the
  // required size and one second try is made with that much room.
  if (status < 0 && needed > buffer.size()) {
    buffer.assign(needed, 0);
    status = query(process, kProcessCommandLineInformation, buffer.data(),
                   static_cast<ULONG>(buffer.size()), &needed);
  }
  CloseHandle(process);
  if (status < 0) return std::nullopt;
  // The buffer starts with the UNICODE_STRING header, whose Buffer points to the text further on
  // in the same block, so the vector must outlive the conversion. Length counts bytes: 20 means 10
  // UTF-16 units.
  const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
  if (!text->Buffer || text->Length == 0) return std::nullopt;
  return from_wide(text->Buffer, text->Length / 2);
}

namespace {

// Carries the predicate into the EnumWindows callback and the result out. It borrows accept, which
// is enough because the enumeration ends before find_window returns.
struct Search {
  const std::function<bool(const WindowInfo&)>* accept;
  std::optional<WindowHandle> found;
};

// Called once per top-level window; returning FALSE ends the enumeration at the first accepted
// one.
BOOL CALLBACK window_enum_proc(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  WindowInfo info;
  info.handle = reinterpret_cast<WindowHandle>(hwnd);
  wchar_t class_name[64] = {};
  int n = GetClassNameW(hwnd, class_name, 64);
  info.class_name = as_u16(class_name, n > 0 ? n : 0);
  // Room for 255 units and the terminator; a longer title is cut, which leaves its beginning
  // intact for a prefix comparison. A failed read or an untitled window gives an empty title.
  wchar_t title[256] = {};
  n = GetWindowTextW(hwnd, title, 256);
  info.title = as_u16(title, n > 0 ? n : 0);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  info.pid = pid;
  if ((*search->accept)(info)) {
    search->found = info.handle;
    return FALSE;
  }
  return TRUE;
}

HWND hwnd_of(WindowHandle window) { return reinterpret_cast<HWND>(window); }

}  // namespace

std::optional<WindowHandle> find_window(const std::function<bool(const WindowInfo&)>& accept) {
  Search search{&accept, std::nullopt};
  // The return value is not used: EnumWindows also returns zero when the callback stops it early,
  // so found alone tells whether there was a match.
  EnumWindows(window_enum_proc, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Ends the process at once, without letting it save or clean up; close is the gentle way.
void terminate(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (!process) return;
  TerminateProcess(process, 0);
  CloseHandle(process);
}

void show_and_activate(WindowHandle window) {
  HWND hwnd = hwnd_of(window);
  ShowWindow(hwnd, SW_SHOW);
  // SW_SHOW makes a hidden window visible but leaves a minimised one minimised, hence the separate
  // restore. Both come before the request for the foreground, which Windows may refuse.
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

// The hidden window still exists, and EnumWindows lists it, so find_window can find it again.
void hide(WindowHandle window) { ShowWindow(hwnd_of(window), SW_HIDE); }

bool is_shown(WindowHandle window) {
  HWND hwnd = hwnd_of(window);
  // A minimised window still counts as visible to IsWindowVisible, so both checks are needed.
  return IsWindowVisible(hwnd) && !IsIconic(hwnd);
}

// Posts the request and returns without waiting; the window may still exist for a while
// afterwards, or stay open if its program declines.
void close(WindowHandle window) { PostMessageW(hwnd_of(window), WM_CLOSE, 0, 0); }

}  // namespace tlv::appwin::platform
