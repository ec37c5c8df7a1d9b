#include "tray/tray.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "appwin/appwin.h"
#include "common/clock.h"
#include "tray/tray_internal.h"
#include "os/background.h"

namespace tlv::tray {

namespace {

std::atomic<bool> g_started{false};
TrayConfig g_config;  // written once before the threads start, then only read
// Written by the watcher and by the show and hide commands, read by the
// menu, on different threads: the last writer wins.
std::atomic<bool> g_window_shown{false};
std::mutex g_balloon_lock;
std::optional<std::pair<std::string, std::string>> g_pending_balloon;

constexpr auto kWatchInterval = std::chrono::seconds(2);

// Runs a command on a short thread of its own, so no callback blocks the
// icon's thread. A thread that cannot be started drops the command.
void run_detached(std::function<void()> work) {
  (void)os::start_background("bandeja-orden", std::move(work));
}

void window_watch(std::string name, std::function<bool()> is_shown) {
  WatchState state;
  while (true) {
    sleep_for(kWatchInterval);
    const bool shown = is_shown ? is_shown() : false;
    g_window_shown.store(shown);
    if (watch_step(state, shown, [] { return appwin::find_app_window().has_value(); })) {
      tray_notify(watcher_balloon_title(name), std::string(kWatcherBalloonText));
    }
  }
}

void autostart_toggle(std::string name, std::function<bool()> get,
                      std::function<std::string(bool)> set) {
  const bool on = get ? get() : false;
  std::string message = set ? set(!on) : std::string();
  tray_notify(std::move(name), std::move(message));
}

}  // namespace

namespace detail {

const TrayConfig& kept_config() { return g_config; }

std::optional<std::pair<std::string, std::string>> take_pending_balloon() {
  std::lock_guard lock(g_balloon_lock);
  auto balloon = std::move(g_pending_balloon);
  g_pending_balloon.reset();
  return balloon;
}

}  // namespace detail

void tray_start(TrayConfig config) {
  bool expected = false;
  if (!g_started.compare_exchange_strong(expected, true)) return;
  g_config = std::move(config);
  platform::start();
  run_detached(
      [name = g_config.name, is_shown = g_config.is_shown] { window_watch(name, is_shown); });
}

void tray_notify(std::string title, std::string text) {
  {
    std::lock_guard lock(g_balloon_lock);
    g_pending_balloon.emplace(std::move(title), std::move(text));
  }
  platform::wake();
}

void tray_quit() { platform::quit(); }

std::vector<MenuItem> tray_menu() { return tray_menu_for(g_config, g_window_shown.load()); }

void tray_command(int id) {
  const TrayConfig& config = g_config;
  switch (id) {
    case kMenuShow:
      g_window_shown.store(true);
      if (config.show) run_detached(config.show);
      break;
    case kMenuHide:
      g_window_shown.store(false);
      if (config.hide) run_detached(config.hide);
      break;
    case kMenuOverlay:
      if (config.toggle_overlay) config.toggle_overlay();
      break;
    case kMenuAutostart:
      run_detached([name = config.name, get = config.get_autostart, set = config.set_autostart] {
        autostart_toggle(name, get, set);
      });
      break;
    case kMenuQuit:
      if (config.quit) run_detached(config.quit);
      break;
    default:
      break;
  }
}

void tray_double_click() {
  if (g_config.show) run_detached(g_config.show);
}

bool tray_window_shown_flag() { return g_window_shown.load(); }

}  // namespace tlv::tray
