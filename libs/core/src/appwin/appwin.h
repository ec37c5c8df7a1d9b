#pragma once
// The app window: the embedded page shown by an installed Chromium-family
// browser in application mode, with a profile folder of its own in the data
// folder. Finds the browser, recognises the app window among the top-level
// windows, shows it when it exists and otherwise starts the browser.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"

namespace tlv::appwin {

// A top-level window: HWND on Windows, X window id on Linux.
using WindowHandle = std::uintptr_t;

struct BrowserRow {
  std::string_view exe_name;                 // "msedge.exe" on Windows, "chromium" on Linux
  std::string_view install_folder;           // below Program Files / LocalAppData (Windows)
  std::vector<std::string_view> path_names;  // names looked up on PATH (Linux)
};
// The supported browsers in order of preference.
const std::vector<BrowserRow>& browser_table();

struct FoundBrowser {
  std::filesystem::path exe_path;
  std::string exe_name;  // the table's name, not taken from the path
};

void app_window_set_title(std::string title);
void app_window_set_url(std::string url);

// Shows the app window or starts a browser on the address; may block for
// more than 12 s, so callers that go on working run it on a thread of their own.
void app_window_open();
// The app window when one exists now (visible or not).
std::optional<WindowHandle> find_app_window();
std::optional<FoundBrowser> find_browser();
std::filesystem::path browser_profile_dir(std::string_view exe_name);
// Running browser processes started with that profile folder.
std::vector<std::uint32_t> profile_browser_pids(const std::filesystem::path& profile);
// Comparison form of a profile path: quotes and trailing backslashes
// stripped, "/" as "\", lower case.
std::string profile_path_key(std::string_view text);
void process_kill(std::uint32_t pid);

// What the icon and quitting do with the found window.
void window_show_and_activate(WindowHandle window);
void window_hide(WindowHandle window);
bool window_is_shown(WindowHandle window);  // visible and not minimised
void window_close(WindowHandle window);

// --- Pure pieces, tested on both targets. ---

std::vector<std::string> browser_launch_args(std::string_view url, std::string_view profile,
                                             std::string_view exe_name);
bool is_edge(std::string_view exe_name);
// The value of the first "--user-data-dir=" in a lower-cased command line.
std::optional<std::string> user_data_dir_value(std::string_view command_line);
// The profile folder name for a browser ("ventana", "ventana_chrome", ...).
std::string browser_profile_name(std::string_view exe_name);
// Whether a window of that class and title is the app window's kind.
bool window_title_matches(std::u16string_view window_title, std::u16string_view title);
bool window_class_matches(std::u16string_view class_name);

// Test seams.
void app_window_set_last_launch_for_tests(std::optional<SteadyTime> when);

}  // namespace tlv::appwin
