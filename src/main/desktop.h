#pragma once
// The desktop side of start-up and quitting: the app window, the
// notification-area icon and message boxes. The desktop integration fills
// these in; until then they only log what they would do.
#include <functional>
#include <string>

namespace tlv::app {

void app_window_set_title(const std::string& title);
void app_window_set_url(const std::string& url);
void app_window_open();
// Asks the app window to close, without waiting; nothing when none is open.
void app_window_close();

struct TrayConfig {
  std::string name;
  std::string tooltip;
  std::string icon_path;  // UTF-8
  std::function<void()> show;
  std::function<void()> hide;
  std::function<bool()> is_shown;
  std::function<bool()> get_autostart;
  std::function<std::string(bool)> set_autostart;
  std::function<void()> quit;
};
void tray_start(const TrayConfig& config);
void tray_notify(const std::string& title, const std::string& text);
void tray_quit();

// A message box with one button; waits until it is closed.
void info_box(const std::string& text, const std::string& title);

// The five callbacks that the icon's menu calls.
void tray_show_window();
void tray_hide_window();
bool tray_window_shown();
bool tray_autostart_get();
std::string tray_autostart_set(bool on);

}  // namespace tlv::app
