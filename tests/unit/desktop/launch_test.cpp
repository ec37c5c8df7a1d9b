// Starting programs that outlive us, and finding the browser, on the target
// at hand (under wine for the Windows build).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "appwin/appwin.h"
#include "appwin/appwin_platform.h"
#include "base/files.h"
#include "base/text.h"
#include "os/detached.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/system.h"
#include "os/system_tool.h"

namespace tlv {
namespace {
namespace fs = std::filesystem;

// Gives each test a folder of its own: the random suffix keeps runs that overlap from sharing
// files. The destructor passes an error_code, so a file that cannot be removed does not make it
// throw; the folder then stays behind.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name) {
    path = fs::temp_directory_path() / path_from_utf8(name + "_" + random_id());
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Polls every 50 ms, because a detached program leaves the test no child handle to wait on.
// Existence is enough for true; the content may still be on its way. False means five minutes
// passed.
bool wait_for_file(const fs::path& p) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < end) {
    std::error_code ec;
    if (fs::exists(p, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// With /s, cmd.exe strips the first and the last quote of what follows /c. The inner pair
// therefore survives and keeps the & of "Tom&Jerry" from splitting the command in two.
TEST(CmdLine, ScriptPathsAreQuotedTwice) {
  EXPECT_EQ(os::cmd_script_command_line("C:\\Windows\\System32\\cmd.exe",
                                        "C:\\Users\\Tom&Jerry\\Temp\\x.cmd"),
            "C:\\Windows\\System32\\cmd.exe /s /c \"\"C:\\Users\\Tom&Jerry\\Temp\\x.cmd\"\"");
}

TEST(ProfileProcesses, FoundByTheirCommandLineAndEnded) {
  // The lookup below depends on reading command lines, so a system that refuses even our own
  // process's line cannot run this test.
  if (!appwin::platform::process_command_line(os::current_process_id())) {
    GTEST_SKIP() << "this system does not give out command lines (wine 8)";
  }
  TempDir t("tlv_profile");
#ifdef _WIN32
  const fs::path browser = t.path / "chrome.exe";
#else
  const fs::path browser = t.path / "chrome";
#endif
  // The test's child program, copied under a browser's file name, stands for the browser: "sleep"
  // keeps it alive while its command line carries the profile folder.
  fs::copy_file(path_from_utf8(TLV_TEST_CHILD), browser);
  // The blank in "Mi Tolvana" makes the argument one that needs quoting on Windows, so the lookup
  // has to cope with a quoted path.
  const fs::path profile = t.path / "Mi Tolvana" / "data" / "ventana_chrome";
  os::SpawnOptions options;
  options.program = browser;
  options.args = {"sleep", "--user-data-dir=" + path_to_utf8(profile), "--no-first-run"};
  options.out = os::OutputMode::Discard;
  options.err = os::OutputMode::Discard;
  auto child = os::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error();
  const std::uint32_t pid = os::pid(*child);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::vector<std::uint32_t> pids;
  // Spawn may return before the new process shows its final command line, so an empty answer is
  // asked again until the deadline.
  while (std::chrono::steady_clock::now() < end) {
    pids = appwin::profile_browser_pids(profile);
    if (!pids.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(pids, std::vector<std::uint32_t>{pid});
  // "ventana" is a prefix of "ventana_chrome": a plain substring search would wrongly return the
  // child here, and its owner would then kill another profile's browser.
  EXPECT_TRUE(appwin::profile_browser_pids(t.path / "Mi Tolvana" / "data" / "ventana").empty());
  appwin::process_kill(pid);
  // The wait both proves that the kill worked and collects the child before the second kill below.
  EXPECT_TRUE(os::wait(*child, std::chrono::seconds(60)).has_value());
  appwin::process_kill(pid);  // gone by now: nothing happens
}

#ifdef _WIN32
// The folder name holds a blank, an ampersand and parentheses, all of which cmd.exe treats
// specially outside quotes.
TEST(DetachedLaunch, CmdRunsAScriptWhosePathHoldsSpecialCharacters) {
  TempDir t("tlv_cmd Tom&Jerry (1)");
  const fs::path script = t.path / "tolvana_desinstalar.cmd";
  const fs::path marker = t.path / "hecho.txt";
  ASSERT_TRUE(
      write_file_atomic(script, "@echo off\r\necho listo> \"" + path_to_utf8(marker) + "\"\r\n")
          .has_value());
  os::DetachedOptions run;
  run.program = os::system_program("cmd.exe");
  // The line is handed over raw because cmd.exe does not follow the usual argument rules: ordinary
  // quoting would escape the inner quotes with backslashes.
  run.raw_command_line =
      os::cmd_script_command_line(path_to_utf8(run.program), path_to_utf8(script));
  run.cwd = t.path;
  run.hidden = true;
  ASSERT_TRUE(os::spawn_detached(run).has_value());
  EXPECT_TRUE(wait_for_file(marker));
}

// Each browser is looked up in the registry and then in the program folders before the next
// browser gets its turn. That is why Edge, once it exists in a folder, beats a Chrome that is
// registered.
TEST(FindBrowser, RegistryBeforeFoldersAndTableOrder) {
  TempDir t("tlv_browsers");
  const std::string key = os::app_paths_key("chrome.exe");
  const std::string edge_key = os::app_paths_key("msedge.exe");
  // A quoted App Paths value that points to a file.
  const fs::path chrome = t.path / "Mi Chrome" / "chrome.exe";
  touch(chrome);
  // The quotes belong to the stored value; the path found further down must come back without
  // them.
  ASSERT_TRUE(
      os::registry_write_string_for_tests(key, "", "\"" + path_to_utf8(chrome) + "\"").has_value());
  // Edge registered at a missing file: it falls through to Chrome.
  ASSERT_TRUE(os::registry_write_string_for_tests(edge_key, "",
                                                  path_to_utf8(t.path / "nope" / "msedge.exe"))
                  .has_value());
  auto found = appwin::find_browser();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->exe_name, "chrome.exe");
  EXPECT_EQ(found->exe_path, chrome);
  // Edge found in a program folder wins over Chrome.
  const auto old = os::env_get("LOCALAPPDATA");
  touch(t.path / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  // Points the per-user program folder at the temporary one, so the Edge file just made is found
  // there. The variable is put back right after the search.
  os::env_set("LOCALAPPDATA", path_to_utf8(t.path));
  found = appwin::find_browser();
  if (old) os::env_set("LOCALAPPDATA", *old);
  (void)os::registry_delete_tree_for_tests(key);
  (void)os::registry_delete_tree_for_tests(edge_key);
  // Checked after the clean-up, since a failing ASSERT leaves the test at once and would skip the
  // lines that remove the keys.
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->exe_name, "msedge.exe");
}
#else
TEST(FindBrowser, FirstRowOfTheTableOnPath) {
  TempDir t("tlv_browsers");
  for (const char* name : {"google-chrome", "brave-browser"}) {
    touch(t.path / name);
    fs::permissions(t.path / name, fs::perms::owner_all);
  }
  touch(t.path / "chromium");  // not executable: not a candidate
  const auto old = os::env_get("PATH");
  // PATH holds nothing but the temporary folder, so browsers installed on the machine cannot
  // change the answer. It is restored before the checks, which may return early.
  os::env_set("PATH", path_to_utf8(t.path));
  auto found = appwin::find_browser();
  os::env_set("PATH", old.value_or("/usr/bin:/bin"));
  ASSERT_TRUE(found.has_value());
  // Both executable files qualify; google-chrome wins by its place in the browser table, and not
  // by the order in which the files were made.
  EXPECT_EQ(found->exe_name, "google-chrome");
  EXPECT_EQ(appwin::browser_profile_name(found->exe_name), "ventana_google-chrome");
}
#endif

}  // namespace
}  // namespace tlv
