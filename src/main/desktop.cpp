// Stand-ins for the app window and the notification-area icon: they log
// what they would show, so that a resident start works without them.
#include "main/desktop.h"

#include <cstdio>

#include "base/log.h"
#include "base/text.h"

namespace tlv::app {

void app_window_set_title(const std::string&) {}
void app_window_set_url(const std::string&) {}
void app_window_open() { log_line("[VENTANA] abrir la ventana"); }
void app_window_close() {}

void tray_start(const TrayConfig& config) { log_line("[BANDEJA] " + one_line(config.tooltip)); }
void tray_notify(const std::string& title, const std::string&) {
  log_line("[BANDEJA] " + one_line(title));
}
void tray_quit() {}

void info_box(const std::string& text, const std::string& title) {
  std::string line = title + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void tray_show_window() { app_window_open(); }
void tray_hide_window() {}
bool tray_window_shown() { return false; }
bool tray_autostart_get() { return false; }
std::string tray_autostart_set(bool) { return ""; }

}  // namespace tlv::app
