// Windows system services: environment, known folders, module path, secure
// random bytes, local time, the process table and priority.
#include <windows.h>
// clang-format off
#include <initguid.h>
#include <knownfolders.h>
// clang-format on
#include <bcrypt.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <mutex>

#include "os/system.h"
#include "os/utf16.h"

namespace tlv::os {

namespace fs = std::filesystem;

namespace {

std::wstring widen(std::string_view text) { return wide_from_utf8(text); }
std::string narrow(std::wstring_view text) { return utf8_from_wide(text); }

// Absent when the text holds an unpaired surrogate.
std::optional<std::string> narrow_strict(std::wstring_view text) {
  // A first half (D800..DBFF) must be followed directly by a second half (DC00..DFFF). D83D DE00
  // passes as one pair and both units are skipped; D83D alone, or DE00 without a first half, makes
  // the whole text absent.
  for (std::size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return std::nullopt;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
  }
  return narrow(text);
}

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn process_prng() {
  // Looked up once, on first use; the initialisation of a local static is thread-safe. The library
  // is not freed, so the pointer stays valid. Null, when the library or the function is absent,
  // sends secure_random to BCryptGenRandom.
  static ProcessPrngFn fn = [] {
    HMODULE lib = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!lib) return ProcessPrngFn(nullptr);
    return reinterpret_cast<ProcessPrngFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, "ProcessPrng")));
  }();
  return fn;
}

}  // namespace

std::optional<std::string> env_get(const std::string& name) {
  std::wstring wname = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // A return of 0 also stands for a variable that is set but empty. Clearing the error first
    // keeps a stale code from being mistaken for "not found".
    SetLastError(ERROR_SUCCESS);
    DWORD n =
        GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n leaves out the terminator; when the buffer is too small, n is the size needed
    // with it. A value of 100 characters first returns 101, the buffer grows to 101, and the next
    // call returns 100.
    if (n < value.size()) {
      value.resize(n);
      return narrow_strict(value);
    }
    // The call is repeated in a loop because another thread may lengthen the value between two
    // tries.
    value.assign(n, L'\0');
  }
}

bool env_set(const std::string& name, const std::string& value) {
  return SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()) != 0;
}

bool env_unset(const std::string& name) {
  // A null value removes the variable, whereas an empty string would be passed as a value.
  return SetEnvironmentVariableW(widen(name).c_str(), nullptr) != 0;
}

std::optional<fs::path> known_folder(KnownFolder which) {
  const GUID* id = &FOLDERID_Profile;
  switch (which) {
    case KnownFolder::Videos:
      id = &FOLDERID_Videos;
      break;
    case KnownFolder::Downloads:
      id = &FOLDERID_Downloads;
      break;
    case KnownFolder::Profile:
      id = &FOLDERID_Profile;
      break;
  }
  PWSTR text = nullptr;
  HRESULT hr = SHGetKnownFolderPath(*id, 0, nullptr, &text);
  std::optional<fs::path> result;
  if (SUCCEEDED(hr) && text && *text) result = fs::path(std::wstring(text));
  // The shell allocates the text and the caller must free it, whether or not the call succeeded;
  // freeing null does nothing. The path above already holds its own copy.
  CoTaskMemFree(text);
  return result;
}

std::optional<fs::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A name that does not fit is cut and n equals the buffer size, so only a smaller n proves
    // that the path is complete.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    // The size doubles from 260 through 520 and so on up to 33280, which is past the longest path
    // Windows allows; if that is still full, the search ends.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

void secure_random(void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  if (ProcessPrngFn fn = process_prng()) {
    // A failure here is not final: the loop below fills the whole buffer from the other source.
    if (fn(bytes, size)) return;
  }
  while (size > 0) {
    // BCryptGenRandom takes a 32-bit length while size may be 64-bit, so large requests go in
    // pieces of at most 256 MiB.
    ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::abort();  // never hand out predictable bytes
    }
    bytes += chunk;
    size -= chunk;
  }
}

LocalTime local_time_now() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

double unix_time_now() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  // FILETIME holds a 64-bit count in two 32-bit halves; the union joins them for arithmetic.
  ULARGE_INTEGER ticks{};
  ticks.LowPart = ft.dwLowDateTime;
  ticks.HighPart = ft.dwHighDateTime;
  constexpr unsigned long long kEpoch = 116444736000000000ULL;  // 1970 in 100 ns units
  if (ticks.QuadPart < kEpoch) return 0.0;
  unsigned long long since = ticks.QuadPart - kEpoch;
  // Whole seconds and the rest are converted separately, because today's tick counts exceed the 53
  // bits a double holds exactly. 15,000,000 ticks give 1 + 0.5 = 1.5.
  return static_cast<double>(since / 10000000ULL) + static_cast<double>(since % 10000000ULL) / 1e7;
}

std::vector<ProcessEntry> process_list() {
  std::vector<ProcessEntry> list;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return list;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is filled in beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
    list.push_back(ProcessEntry{narrow(entry.szExeFile), entry.th32ProcessID});
  }
  CloseHandle(snap);
  return list;
}

std::optional<fs::path> process_image_path(std::uint32_t pid) {
  // The limited query right is enough for the image name and is granted for more processes than
  // the full one.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  std::wstring buffer(32768, L'\0');
  // Goes in as the buffer's capacity and comes back as the path's length without the terminator,
  // which the resize below relies on.
  DWORD size = static_cast<DWORD>(buffer.size());
  BOOL ok = QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
  CloseHandle(process);
  if (!ok || size == 0) return std::nullopt;
  buffer.resize(size);
  return fs::path(buffer);
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

bool process_terminate(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (!process) return false;
  BOOL ok = TerminateProcess(process, 0);  // ended by us: exit code 0
  CloseHandle(process);
  return ok != 0;
}

std::optional<std::uint64_t> process_start_stamp(std::uint32_t pid) {
  // Id 0 is the system's idle process, which cannot be opened.
  if (pid == 0) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  DWORD code = 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  // A handle can outlive its process: an ended one is no longer running.
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  // Both queries come before CloseHandle and are judged after it, so the handle is released on
  // each path. GetProcessTimes wants all four outputs, though only the creation time is used.
  const bool timed = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!running) return std::nullopt;
  if (!timed) return 0;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301, in 100 ns units.
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

void lower_process_priority() {
  SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);
  PROCESS_POWER_THROTTLING_STATE state{};
  state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  // ControlMask names the setting this process takes over and StateMask switches it on; with the
  // bit in ControlMask alone, throttling would be turned off. If the call is refused, the lower
  // priority class still holds.
  state.ControlMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED;
  state.StateMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED;
  SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof(state));
}

}  // namespace tlv::os
