/*
 * Shows the program's window, which is a browser running on a profile of its own. An opening looks
 * for the existing window, waits if a launch was recent, and otherwise ends leftover browser
 * processes of that profile and starts a new one. A window is recognised by class, title and
 * owning process together. Title and address have their own short locks, while one more lock spans
 * the whole opening.
 */
#include "appwin/appwin.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "appwin/appwin_platform.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/unicode.h"
#include "os/detached.h"
#include "os/shell.h"
#include "os/system.h"
#include "os/utf16.h"

namespace tlv::appwin {
namespace {

std::mutex g_title_lock;
std::string g_title;
std::mutex g_url_lock;
std::string g_url;
// Held for a whole opening; guards the last launch instant.
std::mutex g_open_lock;
std::optional<SteadyTime> g_last_launch;

constexpr auto kLaunchGrace = std::chrono::seconds(12);
// 48 polls of 250 ms add up to the 12 seconds of the grace time; change them together.
constexpr int kLaunchPolls = 48;
constexpr auto kPollInterval = std::chrono::milliseconds(250);

std::string copy_title() {
  std::lock_guard lock(g_title_lock);
  return g_title;
}

std::string copy_url() {
  std::lock_guard lock(g_url_lock);
  return g_url;
}

}  // namespace

void app_window_set_title(std::string title) {
  std::lock_guard lock(g_title_lock);
  g_title = std::move(title);
}

void app_window_set_url(std::string url) {
  std::lock_guard lock(g_url_lock);
  g_url = std::move(url);
}

std::filesystem::path browser_profile_dir(std::string_view exe_name) {
  return data_dir() / path_from_utf8(browser_profile_name(exe_name));
}

// Both paths go through profile_path_key before they are compared. The command line is lowercased
// before the value is taken from it, and a process whose command line cannot be had is passed
// over.
std::vector<std::uint32_t> profile_browser_pids(const std::filesystem::path& profile) {
  const std::string key = profile_path_key(path_to_utf8(profile));
  std::vector<std::uint32_t> pids;
  for (std::uint32_t pid : platform::browser_process_ids()) {
    auto line = platform::process_command_line(pid);
    if (!line) continue;
    auto value = user_data_dir_value(unicode::to_lower(*line));
    if (value && profile_path_key(*value) == key) pids.push_back(pid);
  }
  return pids;
}

// The first candidate whose file exists wins, so the platform's order is the preference.
std::optional<FoundBrowser> find_browser() {
  for (auto& candidate : platform::browser_candidates()) {
    if (platform::is_regular_file(candidate.exe_path)) return candidate;
  }
  return std::nullopt;
}

std::optional<WindowHandle> find_app_window() {
  auto browser = find_browser();
  if (!browser) return std::nullopt;
  std::vector<std::uint32_t> pids = profile_browser_pids(browser_profile_dir(browser->exe_name));
  if (pids.empty()) return std::nullopt;
  // The title is copied once before the search, so its lock is not held while windows are
  // enumerated.
  const std::u16string title = os::utf16_from_utf8(copy_title());
  return platform::find_window([&](const platform::WindowInfo& w) {
    return window_class_matches(w.class_name) && window_title_matches(w.title, title) &&
           std::find(pids.begin(), pids.end(), w.pid) != pids.end();
  });
}

void process_kill(std::uint32_t pid) { platform::terminate(pid); }

void window_show_and_activate(WindowHandle window) { platform::show_and_activate(window); }
void window_hide(WindowHandle window) { platform::hide(window); }
bool window_is_shown(WindowHandle window) { return platform::is_shown(window); }
void window_close(WindowHandle window) { platform::close(window); }

void app_window_open() {
  // Kept during the wait below as well, so a second caller blocks and then finds the first one's
  // window instead of launching another browser.
  std::lock_guard lock(g_open_lock);
  if (auto window = find_app_window()) {
    platform::show_and_activate(*window);
    return;
  }
  // A browser started a moment ago may not have its window yet: wait for it
  // rather than start a second one.
  if (g_last_launch) {
    const SteadyTime now = steady_now();
    // A launch instant later than now also counts as recent. The clock and the sleep are the
    // program's own, so tests can shorten this wait.
    if (*g_last_launch > now || now - *g_last_launch < kLaunchGrace) {
      for (int i = 0; i < kLaunchPolls; ++i) {
        sleep_for(kPollInterval);
        if (auto window = find_app_window()) {
          platform::show_and_activate(*window);
          return;
        }
      }
    }
  }
  // Processes of our profile without our window would make a new launch
  // hand over to them and show nothing.
  if (auto browser = find_browser()) {
    // Reached just after the searches above found no window; killing earlier could close a window
    // that is in use.
    for (std::uint32_t pid : profile_browser_pids(browser_profile_dir(browser->exe_name))) {
      process_kill(pid);
    }
  }
  // Recorded before the launch, so the next opening knows to wait for the window.
  g_last_launch = steady_now();
  const std::string url = copy_url();
  auto browser = find_browser();
  if (!browser) {
    (void)os::shell_open(url);  // the default browser
    return;
  }
  os::DetachedOptions launch;
  launch.program = browser->exe_path;
  // Must be the same profile folder that find_app_window searches by, or the new window would
  // never be recognised as ours.
  launch.args = browser_launch_args(url, path_to_utf8(browser_profile_dir(browser->exe_name)),
                                    browser->exe_name);
  (void)os::spawn_detached(launch);
}

void app_window_set_last_launch_for_tests(std::optional<SteadyTime> when) {
  // Waits for an opening in progress to finish. An empty value makes the next opening skip the
  // wait for a recent launch.
  std::lock_guard lock(g_open_lock);
  g_last_launch = when;
}

}  // namespace tlv::appwin
