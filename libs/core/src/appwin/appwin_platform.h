#pragma once
// What the app window needs of the desktop; one backend per target.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "appwin/appwin.h"

namespace tlv::appwin::platform {

// Every place a browser of the table may be installed, in the order they are
// tried (table order first, then each row's own order); existence unchecked.
std::vector<FoundBrowser> browser_candidates();
bool is_regular_file(const std::filesystem::path& path);
// Processes whose executable name is one of the table's browsers, in
// process-list order.
std::vector<std::uint32_t> browser_process_ids();
// A process's command line as one text; absent when it cannot be read.
std::optional<std::string> process_command_line(std::uint32_t pid);

struct WindowInfo {
  WindowHandle handle = 0;
  std::u16string class_name;
  std::u16string title;
  std::uint32_t pid = 0;
};
// Walks the top-level windows (hidden ones too) from the top of the Z order
// and answers the first that `accept` takes.
std::optional<WindowHandle> find_window(const std::function<bool(const WindowInfo&)>& accept);

// Ends a process (exit code 0 on Windows); failures are ignored.
void terminate(std::uint32_t pid);

void show_and_activate(WindowHandle window);
void hide(WindowHandle window);
bool is_shown(WindowHandle window);
void close(WindowHandle window);

}  // namespace tlv::appwin::platform
