// The icon's callbacks over the app window and start-with-the-system pieces
// of the platform layer.
#include "main/desktop.h"

#include "appwin/appwin.h"
#include "autostart/autostart.h"

namespace tlv::app {

void tray_show_window() { appwin::app_window_open(); }

// The window is looked up afresh at each call and no handle is kept, so one closed in the meantime
// is simply not found.
void tray_hide_window() {
  if (auto window = appwin::find_app_window()) appwin::window_hide(*window);
}

bool tray_window_shown() {
  auto window = appwin::find_app_window();
  return window && appwin::window_is_shown(*window);
}

// Anything but a boolean "enabled" in the reply counts as off.
bool tray_autostart_get() {
  Json status = autostart::autostart_status();
  if (status.is_object()) {
    auto it = status.find("enabled");
    if (it != status.end() && it->is_boolean()) return it->get<bool>();
  }
  return false;
}

// Hands back the reply's "msg" whatever the result was; empty text means that the reply carried
// none.
std::string tray_autostart_set(bool on) {
  Json reply = autostart::autostart_set(on);
  if (reply.is_object()) {
    auto it = reply.find("msg");
    if (it != reply.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

void app_window_close() {
  if (auto window = appwin::find_app_window()) appwin::window_close(*window);
}

}  // namespace tlv::app
