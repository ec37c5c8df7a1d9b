#include <windows.h>
// shellapi.h needs windows.h first.
#include <objbase.h>
#include <shellapi.h>

#include "os/shell.h"
#include "os/utf16.h"

namespace tlv::os {

bool shell_open(const std::string& target) {
  const std::wstring file = wide_from_utf8(target);
  // The shell may hand the target to extensions that need COM on this
  // thread (callers run on worker threads of their own).
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const HINSTANCE r =
      ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
  return reinterpret_cast<INT_PTR>(r) > 32;
}

BoxAnswer message_box(const BoxRequest& request) {
  const std::u16string text = message_box_text(request.text);
  const std::u16string caption = message_box_text(request.caption);
  const int r =
      MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.c_str()),
                  reinterpret_cast<const wchar_t*>(caption.c_str()), message_box_style(request));
  switch (r) {
    case IDYES:
      return BoxAnswer::Yes;
    case IDNO:
      return BoxAnswer::No;
    case IDCANCEL:
      return BoxAnswer::Cancel;
    case IDOK:
      return BoxAnswer::Ok;
    default:
      return box_answer_when_not_shown(request);  // the box could not be shown
  }
}

}  // namespace tlv::os
