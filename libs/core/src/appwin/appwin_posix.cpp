// Linux desktop: browsers on PATH, processes from /proc, windows from the X
// window list through xprop when a display is there.
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

#include "appwin/appwin_platform.h"
#include "base/files.h"
#include "base/unicode.h"
#include "common/utf8.h"
#include "os/detached.h"
#include "os/process.h"
#include "os/small_file.h"
#include "os/system.h"
#include "os/utf16.h"

namespace tlv::appwin::platform {

bool is_regular_file(const std::filesystem::path& path);

namespace {

// Applies to each tool run separately. find_window runs xprop once per window, so a slow display
// can hold it up for several times this long.
constexpr auto kToolTimeout = std::chrono::seconds(10);

std::optional<std::filesystem::path> on_path(std::string_view name) {
  return os::find_on_path(name);
}

bool has_display() {
  auto display = os::env_get("DISPLAY");
  return display && !display->empty();
}

// Runs a tool found on PATH and gives its standard output. A missing tool, a failed start, a
// timeout and a nonzero exit code all become nullopt, so callers can try another tool without
// telling these cases apart. An empty text is still a success, which show_and_activate and close
// rely on.
std::optional<std::string> run_tool(std::string_view name, std::vector<std::string> args) {
  auto tool = on_path(name);
  if (!tool) return std::nullopt;
  os::SpawnOptions options;
  options.program = *tool;
  options.args = std::move(args);
  options.err = os::OutputMode::Discard;
  auto run = os::run_capture(std::move(options), kToolTimeout);
  if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
  return run->out;
}

std::string hex_id(WindowHandle window) {
  std::ostringstream s;
  s << "0x" << std::hex << window;
  return s.str();
}

// The value of a property in xprop's output.
std::optional<std::string> xprop_value(const std::string& text, std::string_view name) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The "(" must follow the name directly, or a lookup of _NET_CLIENT_LIST would also take the
    // line of _NET_CLIENT_LIST_STACKING.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '(') continue;
    // "NAME(TYPE) = value", or "NAME(TYPE): window id # 0x1, 0x2" for lists.
    const std::size_t close = line.find(')', name.size());
    if (close == std::string::npos) return std::nullopt;
    if (line.compare(close + 1, 3, " = ") == 0) return line.substr(close + 4);
    if (line.compare(close + 1, 2, ": ") == 0) return line.substr(close + 3);
    return std::nullopt;
  }
  return std::nullopt;
}

// Takes the text between the first and the last quote, and leaves a value without a leading quote
// as it is. A title "abc" gives abc. WM_CLASS holds two strings, so "foo", "Foo" keeps its inner
// quotes and comes out as foo", "Foo.
std::u16string unquote(const std::string& value) {
  std::string s = value;
  if (s.size() >= 2 && s.front() == '"') {
    s = s.substr(1, s.find('"', 1) == std::string::npos ? s.size() - 1 : s.rfind('"') - 1);
  }
  return os::utf16_from_utf8(s);
}

}  // namespace

// Only names that PATH resolves are listed, so a row can give no entry or several. The entry
// carries the row's exe_name whichever of its names was found: google-chrome-stable is still
// reported as google-chrome.
std::vector<FoundBrowser> browser_candidates() {
  std::vector<FoundBrowser> out;
  for (const auto& row : browser_table()) {
    for (auto name : row.path_names) {
      if (auto path = on_path(name)) out.push_back({*path, std::string(row.exe_name)});
    }
  }
  return out;
}

bool is_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Compares lower-cased process names with a list built once on the first call. The result is
// sorted by pid, because readdir promises no order.
std::vector<std::uint32_t> browser_process_ids() {
  // The names a browser's processes carry in /proc/<pid>/comm (15 bytes at most).
  static const std::vector<std::string> names = [] {
    // A launcher on PATH can end up running under another process name, as google-chrome does with
    // chrome, so these names join those of the table.
    std::vector<std::string> n = {"chrome", "msedge", "brave", "vivaldi-bin"};
    for (const auto& row : browser_table()) {
      // The kernel cuts comm to 15 bytes, so the names are cut alike: google-chrome-stable is
      // compared as google-chrome-s.
      n.emplace_back(row.exe_name.substr(0, 15));
      for (auto p : row.path_names) n.emplace_back(p.substr(0, 15));
    }
    return n;
  }();
  std::vector<std::uint32_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    // Keeps entries whose whole name is a number; "self" and "12a" are passed over.
    if (end == entry->d_name || *end != '\0') continue;
    auto comm = os::read_small_file("/proc/" + std::string(entry->d_name) + "/comm");
    // A process may end between the listing and this read, so an unreadable name is skipped
    // instead of ending the scan.
    if (!comm) continue;
    while (!comm->empty() && comm->back() == '\n') comm->pop_back();
    std::string lowered = unicode::to_lower(*comm);
    if (std::find(names.begin(), names.end(), lowered) != names.end()) {
      pids.push_back(static_cast<std::uint32_t>(pid));
    }
  }
  closedir(proc);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::string> process_command_line(std::uint32_t pid) {
  auto raw = os::read_small_file("/proc/" + std::to_string(pid) + "/cmdline");
  // Kernel threads and zombies have an empty cmdline; they count as unreadable.
  if (!raw || raw->empty()) return std::nullopt;
  // Arguments are NUL-separated here; join them the way a Windows command
  // line would quote them, so one parser reads both.
  std::string line;
  std::size_t start = 0;
  while (start < raw->size()) {
    std::size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    if (!line.empty()) line += ' ';
    line += os::quote_windows_argument(raw->substr(start, end - start));
    // Steps over the NUL. With "a\0b\0" start goes 0, 2, 4 and the loop ends there, so the closing
    // NUL adds no empty argument.
    start = end + 1;
  }
  return utf8_lossy(line);
}

// Reads the window list from the root window, then asks xprop about one window at a time, from the
// top of the stack, until accept takes one. Without a display or a usable list the answer is
// nullopt, the same as when no window matches.
std::optional<WindowHandle> find_window(const std::function<bool(const WindowInfo&)>& accept) {
  if (!has_display()) return std::nullopt;
  // The stacking order puts the top window last; a window manager without it
  // still keeps the plain list.
  std::optional<std::string> value;
  for (const char* property : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
    if (auto list = run_tool("xprop", {"-root", property})) value = xprop_value(*list, property);
    if (value && value->find("0x") != std::string::npos) break;
    // A value without an id, such as an empty list, must not survive to the next round or past the
    // loop, where it would pass for a list.
    value.reset();
  }
  if (!value) return std::nullopt;
  // "window id # 0x1, 0x2": bottom of the stack first.
  std::vector<WindowHandle> windows;
  std::size_t at = 0;
  while ((at = value->find("0x", at)) != std::string::npos) {
    // strtoull takes the 0x prefix itself and stops at the comma. "0x1, 0x2" gives 1, 2, and the
    // reversal below puts 2, the top window, first.
    windows.push_back(static_cast<WindowHandle>(std::strtoull(value->c_str() + at, nullptr, 16)));
    at += 2;
  }
  std::reverse(windows.begin(), windows.end());
  for (WindowHandle w : windows) {
    auto props = run_tool("xprop", {"-id", hex_id(w), "WM_CLASS", "_NET_WM_NAME", "_NET_WM_PID"});
    // The window may have closed since the list was read; the search goes on with the next one. A
    // property the window lacks leaves its field empty, or pid at 0.
    if (!props) continue;
    WindowInfo info;
    info.handle = w;
    if (auto c = xprop_value(*props, "WM_CLASS")) info.class_name = unquote(*c);
    if (auto t = xprop_value(*props, "_NET_WM_NAME")) info.title = unquote(*t);
    if (auto p = xprop_value(*props, "_NET_WM_PID")) {
      info.pid = static_cast<std::uint32_t>(std::strtoul(p->c_str(), nullptr, 10));
    }
    if (accept(info)) return w;
  }
  return std::nullopt;
}

void terminate(std::uint32_t pid) { (void)os::process_terminate(pid); }

// wmctrl is the fallback for a failed windowmap, for instance when xdotool is not installed. Once
// the mapping has worked, a failed activation is ignored.
void show_and_activate(WindowHandle window) {
  if (run_tool("xdotool", {"windowmap", std::to_string(window)})) {
    run_tool("xdotool", {"windowactivate", std::to_string(window)});
    return;
  }
  run_tool("wmctrl", {"-i", "-a", hex_id(window)});
}

// Minimises instead of unmapping, so the window stays in the window manager's list, where
// find_window looks for it.
void hide(WindowHandle window) { run_tool("xdotool", {"windowminimize", std::to_string(window)}); }

// Either mark of a minimised window makes this false, and so does a failed xprop call, as for a
// window that no longer exists.
bool is_shown(WindowHandle window) {
  auto props = run_tool("xprop", {"-id", hex_id(window), "_NET_WM_STATE", "WM_STATE"});
  if (!props) return false;
  return props->find("_NET_WM_STATE_HIDDEN") == std::string::npos &&
         props->find("Iconic") == std::string::npos;
}

// wmctrl asks the window manager for an orderly close; xdotool is tried when that call fails.
void close(WindowHandle window) {
  if (!run_tool("wmctrl", {"-i", "-c", hex_id(window)})) {
    run_tool("xdotool", {"windowclose", std::to_string(window)});
  }
}

}  // namespace tlv::appwin::platform
