#pragma once
// The desktop side of start-up and quitting: the five callbacks of the
// notification-area icon and the window closing of the exit routine.
#include <string>

namespace tlv::app {

void tray_show_window();
void tray_hide_window();
bool tray_window_shown();
bool tray_autostart_get();
std::string tray_autostart_set(bool on);

// Asks the app window to close, without waiting; nothing when none is open.
void app_window_close();

}  // namespace tlv::app
