#pragma once
// The notification-area icon: its menu and commands, balloons any thread can
// ask for, and the watcher that tells the user, once per run, that the
// program goes on after the app window was closed.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlv::tray {

struct TrayConfig {
  std::string name;     // "Tolvana"
  std::string tooltip;  // "Tolvana v0.5.27"
  std::filesystem::path icon_path;
  std::function<void()> show;
  std::function<void()> hide;
  std::function<bool()> is_shown;
  std::function<bool()> get_autostart;
  std::function<std::string(bool)> set_autostart;
  std::function<void()> quit;
  std::function<bool()> get_overlay;     // optional
  std::function<void()> toggle_overlay;  // optional
};

// The first call keeps the configuration and starts the icon's thread and
// the window watcher; later calls do nothing.
void tray_start(TrayConfig config);
// Queues a balloon (replacing one not yet shown); callable from any thread.
void tray_notify(std::string title, std::string text);
// Removes the icon and ends its thread.
void tray_quit();

// --- The menu model and the command dispatch, the same on both targets. ---

enum MenuId : int {
  kMenuTitle = 1,
  kMenuShow = 2,
  kMenuHide = 3,
  kMenuOverlay = 4,
  kMenuAutostart = 5,
  kMenuQuit = 9,
};

struct MenuItem {
  int id = 0;  // 0 for a separator
  std::string text;
  bool greyed = false;
  bool checked = false;
  bool separator() const { return id == 0; }
};

// The menu as it stands now, built from the kept configuration.
std::vector<MenuItem> tray_menu();
std::vector<MenuItem> tray_menu_for(const TrayConfig& config, bool window_shown);
// Carries out a chosen menu command (0 and unknown ids do nothing).
void tray_command(int id);
// A double click on the icon.
void tray_double_click();

// The watcher's rule for one cycle. `shown` is what is_shown answered;
// `window_exists` is asked only when needed. Answers true when the balloon
// is to be shown now.
struct WatchState {
  bool armed = false;
  bool notified = false;
};
bool watch_step(WatchState& state, bool shown, const std::function<bool()>& window_exists);

// The balloon that the watcher shows.
std::string watcher_balloon_title(std::string_view name);
extern const std::string_view kWatcherBalloonText;

// "TolvanaTray": the name without spaces and "Tray".
std::string tray_class_name(std::string_view name);

// The shown-state flag the watcher keeps (the menu reads it).
bool tray_window_shown_flag();

}  // namespace tlv::tray
