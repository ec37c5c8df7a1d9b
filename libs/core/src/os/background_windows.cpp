/*
 * Names the calling thread and reads the name back through kernel functions looked up at run time,
 * so a system without them needs no import.
 */
#include <windows.h>

#include "os/background.h"
#include "os/utf16.h"

namespace tlv::os {

namespace {

// Thread descriptions came with Windows 10 1607; on older systems the thread
// simply stays unnamed.
using SetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Null when the export is missing, which both callers test.
template <class Fn>
Fn kernel_function(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

}  // namespace

void thread_name_set(std::string_view name) {
  // Looked up on the first call only; a null result is kept too.
  static const auto set = kernel_function<SetDescriptionFn>("SetThreadDescription");
  if (!set) return;
  const std::wstring wide = wide_from_utf8(name);
  set(GetCurrentThread(), wide.c_str());
}

std::string thread_name_get() {
  static const auto get = kernel_function<GetDescriptionFn>("GetThreadDescription");
  if (!get) return {};
  PWSTR text = nullptr;
  if (FAILED(get(GetCurrentThread(), &text)) || !text) return {};
  std::string name = utf8_from_wide(text);
  // The system allocated this text, so it is released once name holds the converted copy.
  LocalFree(text);
  return name;
}

}  // namespace tlv::os
