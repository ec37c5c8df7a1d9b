// Windows: a hidden window with a message loop owns the icon, its menu and
// its balloons.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <cstring>

#include "base/files.h"
#include "tray/tray_internal.h"
#include "os/background.h"
#include "os/text16.h"
#include "os/utf16.h"

namespace tlv::tray::platform {
namespace {

// Private messages start at WM_APP, clear of the system's own numbers.
constexpr UINT WM_TRAY_ICON = WM_APP + 1;
constexpr UINT WM_TRAY_BALLOON = WM_APP + 2;
constexpr UINT kIconId = 1;
static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full-size icon record");

// Set by the icon's thread and read by wake() and quit() from others; while it is null, both do
// nothing.
std::atomic<HWND> g_window{nullptr};
UINT g_taskbar_created = 0;

std::wstring wide(std::string_view text) { return os::wide_from_utf8(text); }

// Copies text into a fixed field, cut to leave room for the NUL.
template <std::size_t N>
void field_copy(wchar_t (&field)[N], std::string_view text) {
  // N counts the NUL, so a 128-unit field gets at most 127 units and the write at cut.size() stays
  // inside it. The raw copy relies on wchar_t being 16 bits wide here.
  std::u16string cut = os::text16::field_cut(text, N);
  std::memcpy(field, cut.data(), cut.size() * sizeof(wchar_t));
  field[cut.size()] = L'\0';
}

// The shell knows the icon by window and id together, so adding, changing and deleting must all
// start from this same pair.
NOTIFYICONDATAW icon_record(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kIconId;
  return data;
}

void tray_icon_add(HWND window) {
  const TrayConfig& config = detail::kept_config();
  NOTIFYICONDATAW data = icon_record(window);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_TRAY_ICON;
  std::wstring icon_file = config.icon_path.wstring();
  data.hIcon = static_cast<HICON>(
      LoadImageW(nullptr, icon_file.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
  // An icon file that cannot be loaded gives way to the stock application icon.
  if (!data.hIcon) data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  field_copy(data.szTip, config.tooltip);
  Shell_NotifyIconW(NIM_ADD, &data);
}

void show_pending_balloon(HWND window) {
  auto balloon = detail::take_pending_balloon();
  // Two quick notifications post two messages but fill one slot, so the second message can find it
  // empty.
  if (!balloon) return;
  NOTIFYICONDATAW data = icon_record(window);
  data.uFlags = NIF_INFO;
  field_copy(data.szInfoTitle, balloon->first);
  field_copy(data.szInfo, balloon->second);
  data.dwInfoFlags = NIIF_INFO;
  data.uTimeout = 0;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void show_menu(HWND window) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  for (const MenuItem& item : tray_menu()) {
    if (item.separator()) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING;
    if (item.greyed) flags |= MF_GRAYED;
    if (item.checked) flags |= MF_CHECKED;
    std::wstring text = wide(item.text);
    AppendMenuW(menu, flags, static_cast<UINT_PTR>(item.id), text.c_str());
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  // The menu's owner must be in the foreground, or the menu stays open when the user clicks
  // elsewhere.
  SetForegroundWindow(window);
  // TPM_RETURNCMD makes the call return the chosen id instead of sending a command message; a
  // dismissed menu gives 0, which tray_command ignores.
  int chosen = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x,
                                               cursor.y, 0, window, nullptr));
  PostMessageW(window, WM_NULL, 0, 0);
  DestroyMenu(menu);
  tray_command(chosen);
}

LRESULT CALLBACK tray_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TRAY_BALLOON) {
    show_pending_balloon(window);
    return 0;
  }
  if (message == WM_TRAY_ICON) {
    const UINT mouse = LOWORD(lparam);
    if (mouse == WM_RBUTTONUP) {
      show_menu(window);
    } else if (mouse == WM_LBUTTONDBLCLK) {
      tray_double_click();
    }
    return 0;
  }
  // Explorer broadcasts this message when it builds the taskbar anew, which loses the icon. The
  // zero test matters if registration failed: WM_NULL is 0 too, and show_menu posts it.
  if (g_taskbar_created != 0 && message == g_taskbar_created) {
    tray_icon_add(window);
    return 0;
  }
  if (message == WM_CLOSE) {
    // The icon is deleted while its window still exists, because the record names that window.
    NOTIFYICONDATAW data = icon_record(window);
    Shell_NotifyIconW(NIM_DELETE, &data);
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    // Makes GetMessageW return 0, which ends the loop in tray_run and with it the thread's work.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void tray_run() {
  const TrayConfig& config = detail::kept_config();
  HINSTANCE module = GetModuleHandleW(nullptr);
  std::wstring class_name = wide(tray_class_name(config.name));
  std::wstring window_name = wide(config.name);
  WNDCLASSW wc{};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = tray_wnd_proc;
  wc.hInstance = module;
  wc.lpszClassName = class_name.c_str();
  RegisterClassW(&wc);
  g_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // An ordinary top-level window that is not made visible; a message-only window would not receive
  // the TaskbarCreated broadcast.
  HWND window = CreateWindowExW(0, class_name.c_str(), window_name.c_str(), 0, 0, 0, 0, 0, nullptr,
                                nullptr, module, nullptr);
  g_window.store(window);
  if (window) tray_icon_add(window);
  MSG msg;
  // GetMessageW answers -1 on an error, so the test is for more than 0.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

void start() { (void)os::start_background("bandeja", tray_run); }

void wake() {
  if (HWND window = g_window.load()) PostMessageW(window, WM_TRAY_BALLOON, 0, 0);
}

void quit() {
  // DestroyWindow works only on the thread that made the window, so the request is posted there.
  if (HWND window = g_window.load()) PostMessageW(window, WM_CLOSE, 0, 0);
}

}  // namespace tlv::tray::platform
