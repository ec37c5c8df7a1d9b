/*
 * Checks the text side of opening the program in a browser window: the table of known browsers,
 * the profile folder and arguments for a launch, and the rules for recognising a window that is
 * already open. Profile folders are recognised by pulling the value out of a command line and
 * reducing it to a comparable key. Windows are matched by title and, on Windows, by class. Nothing
 * is launched; the functions are called with plain strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "appwin/appwin.h"

namespace tlv::appwin {
namespace {

// The table differs by platform, but the profile names below are checked on both, so names from
// either system must work everywhere.
TEST(BrowserTable, OrderAndProfileNames) {
  const auto& table = browser_table();
#ifdef _WIN32
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0].exe_name, "msedge.exe");
  EXPECT_EQ(table[0].install_folder, "Microsoft\\Edge\\Application");
  EXPECT_EQ(table[4].exe_name, "opera.exe");
  EXPECT_EQ(table[4].install_folder, "Programs\\Opera");
#else
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[0].exe_name, "chromium");
#endif
  struct Case {
    std::string exe, profile;
  };
  // Edge gets the plain "ventana" under both its Windows and its Linux name. The others append
  // their own name without ".exe", so each browser has a separate profile.
  const Case cases[] = {
      {"msedge.exe", "ventana"},        {"chrome.exe", "ventana_chrome"},
      {"brave.exe", "ventana_brave"},   {"vivaldi.exe", "ventana_vivaldi"},
      {"opera.exe", "ventana_opera"},   {"microsoft-edge", "ventana"},
      {"chromium", "ventana_chromium"}, {"google-chrome", "ventana_google-chrome"},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_profile_name(c.exe), c.profile) << c.exe;
}

TEST(LaunchArgs, AppModeWithItsOwnProfile) {
  const std::vector<std::string> common = {
      "--app=http://127.0.0.1:8790/",
      "--window-size=1480,940",
      "--user-data-dir=C:\\Mi Tolvana\\data\\ventana_chrome",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      "--disable-background-networking",
      "--disk-cache-size=8388608",
  };
  EXPECT_EQ(browser_launch_args("http://127.0.0.1:8790/", "C:\\Mi Tolvana\\data\\ventana_chrome",
                                "chrome.exe"),
            common);
  auto edge = browser_launch_args("http://127.0.0.1:8790/", "C:\\Mi Tolvana\\data\\ventana_chrome",
                                  "msedge.exe");
  // Edge gets the nine common arguments plus one of its own at the end.
  ASSERT_EQ(edge.size(), 10u);
  EXPECT_EQ(edge[9], "--disable-features=Translate,msEdgeSidebarV2");
}

// The key drops surrounding quotes and trailing separators, turns slashes into backslashes and
// lowers the case, accented letters included. It serves for comparison and is not a path to open:
// even a Linux path comes out with backslashes.
TEST(ProfileKey, ComparisonForm) {
  struct Case {
    std::string in, key;
  };
  const Case cases[] = {
      {"C:\\Tolvana\\data\\ventana", "c:\\tolvana\\data\\ventana"},
      {"\"C:\\Tolvana\\data\\ventana\\\\\"", "c:\\tolvana\\data\\ventana"},
      {"C:/Tolvana/data/Ventana", "c:\\tolvana\\data\\ventana"},
      {"/home/ana/Tolvana/data/ventana_chromium/", "\\home\\ana\\tolvana\\data\\ventana_chromium"},
      {"\"\"", ""},
      {"", ""},
      {"C:\\ÁRBOL\\data\\ventana\\", "c:\\árbol\\data\\ventana"},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_path_key(c.in), c.key) << c.in;
}

TEST(ProfileKey, CommandLineValues) {
  struct Case {
    std::string line;
    std::optional<std::string> value;
  };
  // An unquoted value may contain spaces and runs up to the next switch, so when the quote stands
  // before the switch name, the closing quote stays in the value. A value that opens with a quote
  // ends at the next one, even after a backslash, or at the end of the line if none follows. Rows
  // 1 and 2 are used again below by index, so they must keep their places.
  const Case cases[] = {
      {"msedge.exe --app=x --user-data-dir=c:\\t\\data\\ventana --no-first-run",
       "c:\\t\\data\\ventana"},
      {"chrome.exe \"--user-data-dir=c:\\mi t\\data\\ventana_chrome\" --no-first-run",
       "c:\\mi t\\data\\ventana_chrome\""},
      {"chrome.exe --user-data-dir=\"c:\\mi t\\data\\ventana_chrome\\\" --x",
       "c:\\mi t\\data\\ventana_chrome\\"},
      {"chrome.exe --user-data-dir=\"c:\\open", "c:\\open"},
      {"chrome.exe --user-data-dir=   c:/a/b   ", "c:/a/b"},
      {"chrome.exe --type=renderer", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(user_data_dir_value(c.line), c.value) << c.line;
  // Both quoting styles, slashes and trailing backslashes compare equal.
  const std::string key = profile_path_key("C:\\Mi T\\data\\ventana_chrome");
  // The leftover quote of row 1 and the trailing backslash of row 2 vanish in the key, which is
  // why values must be compared through it.
  EXPECT_EQ(profile_path_key(*user_data_dir_value(cases[1].line)), key);
  EXPECT_EQ(profile_path_key(*user_data_dir_value(cases[2].line)), key);
  EXPECT_EQ(profile_path_key(*user_data_dir_value("x --user-data-dir=c:/mi t/data/ventana_chrome")),
            key);
}

// The wanted title must stand at the very start, so "Mi Tolvana" fails. An empty one matches any
// window. The class name is compared with its case.
TEST(WindowMatch, TitlePrefixAndClass) {
  EXPECT_TRUE(window_title_matches(u"Tolvana", u"Tolvana"));
  EXPECT_TRUE(window_title_matches(u"Tolvana - Clips", u"Tolvana"));
  EXPECT_FALSE(window_title_matches(u"Mi Tolvana", u"Tolvana"));
  EXPECT_FALSE(window_title_matches(u"Tolv", u"Tolvana"));
  EXPECT_TRUE(window_title_matches(u"anything", u""));
#ifdef _WIN32
  EXPECT_TRUE(window_class_matches(u"Chrome_WidgetWin_1"));
  EXPECT_FALSE(window_class_matches(u"chrome_widgetwin_1"));
  EXPECT_FALSE(window_class_matches(u"Notepad"));
#endif
}

}  // namespace
}  // namespace tlv::appwin
