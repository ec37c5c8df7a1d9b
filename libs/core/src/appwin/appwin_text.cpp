// The app window's pure pieces: the browser table, profile names, command
// lines and launch arguments.
#include <algorithm>

#include "appwin/appwin.h"
#include "base/unicode.h"
#include "os/text16.h"

namespace tlv::appwin {

// Knows the Windows and the Linux table name on both targets. The match is exact, so pass the
// table's exe_name, not a file name such as microsoft-edge-stable.
bool is_edge(std::string_view exe_name) {
  return exe_name == "msedge.exe" || exe_name == "microsoft-edge";
}

const std::vector<BrowserRow>& browser_table() {
#ifdef _WIN32
  static const std::vector<BrowserRow> table = {
      {"msedge.exe", "Microsoft\\Edge\\Application", {}},
      {"chrome.exe", "Google\\Chrome\\Application", {}},
      {"brave.exe", "BraveSoftware\\Brave-Browser\\Application", {}},
      {"vivaldi.exe", "Vivaldi\\Application", {}},
      {"opera.exe", "Programs\\Opera", {}},
  };
#else
  static const std::vector<BrowserRow> table = {
      {"chromium", "", {"chromium", "chromium-browser"}},
      {"google-chrome", "", {"google-chrome", "google-chrome-stable"}},
      {"microsoft-edge", "", {"microsoft-edge", "microsoft-edge-stable"}},
      {"brave", "", {"brave-browser", "brave"}},
      {"vivaldi", "", {"vivaldi", "vivaldi-stable"}},
      {"opera", "", {"opera"}},
  };
#endif
  return table;
}

// Gives each browser of the table a profile folder of its own: msedge.exe has plain "ventana",
// chrome.exe "ventana_chrome", chromium "ventana_chromium". Changing a name makes the browser
// start with a new, empty profile.
std::string browser_profile_name(std::string_view exe_name) {
  if (is_edge(exe_name)) return "ventana";
  std::string stem(exe_name);
  if (stem.size() > 4 && stem.ends_with(".exe")) stem.resize(stem.size() - 4);
  return "ventana_" + stem;
}

// Two spellings of one folder must give the same key: "C:/Data/Ventana/" with its quotes becomes
// c:\data\ventana. Quotes go first, since a closing one would hide the trailing slash. The result
// is for comparing, not for opening files.
std::string profile_path_key(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == '"') ++b;
  while (e > b && text[e - 1] == '"') --e;
  std::string s(text.substr(b, e - b));
  // Forward slashes first, so a trailing one goes with the backslashes.
  std::replace(s.begin(), s.end(), '/', '\\');
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return unicode::to_lower(s);
}

std::optional<std::string> user_data_dir_value(std::string_view line) {
  static constexpr std::string_view kFlag = "--user-data-dir=";
  const std::size_t at = line.find(kFlag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + kFlag.size());
  // The value alone is quoted: it runs to the next quote, or to the end of the line when there is
  // none.
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  // An unquoted value may hold spaces, so it ends at the next " --" and not at the first blank.
  // When the whole argument was quoted, as in "--user-data-dir=/a b" --no-first-run, this leaves
  // /a b" with the closing quote, which profile_path_key strips.
  rest = rest.substr(0, rest.find(" --"));
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && space(rest.back())) rest.remove_suffix(1);
  return std::string(rest);
}

// A prefix match, so text the browser appends after the title does no harm. An empty title matches
// every window.
bool window_title_matches(std::u16string_view window_title, std::u16string_view title) {
  return window_title.size() >= title.size() && window_title.substr(0, title.size()) == title;
}

bool window_class_matches(std::u16string_view class_name) {
#ifdef _WIN32
  // Other windows of Chromium-based programs share this class prefix, so it narrows the search but
  // does not identify the app window.
  return class_name.starts_with(u"Chrome_WidgetWin");
#else
  (void)class_name;  // X window classes follow the address; the owner decides
  return true;
#endif
}

// Each element is one whole argument without quoting, even when the profile path has spaces;
// quoting is left to whoever starts the process. The cache limit is in bytes: 8388608 is 8 MiB.
std::vector<std::string> browser_launch_args(std::string_view url, std::string_view profile,
                                             std::string_view exe_name) {
  std::vector<std::string> args = {
      "--app=" + std::string(url),
      "--window-size=1480,940",
      "--user-data-dir=" + std::string(profile),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      "--disable-background-networking",
      "--disk-cache-size=8388608",
  };
  // Both features go into one switch, because Chromium keeps the last value when a switch is
  // repeated.
  if (is_edge(exe_name)) args.push_back("--disable-features=Translate,msEdgeSidebarV2");
  return args;
}

}  // namespace tlv::appwin
