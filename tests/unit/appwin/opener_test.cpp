// The app window's opener with a fake browser: launch arguments, the wait
// after a recent launch, stale profile processes and the default-browser
// fallback. Without a display no window is ever found.
#include <gtest/gtest.h>

#include <filesystem>

#include "appwin/appwin.h"
#include "base/files.h"
#include "base/folders.h"
#include "common/clock.h"
#include "fake_tools.h"
#include "os/detached.h"
#include "os/system.h"

namespace tlv::appwin {
namespace {
namespace fs = std::filesystem;
using tlv::testing::FakeTools;
using tlv::testing::wait_until;

class Opener : public ::testing::Test {
 protected:
  FakeTools tools;
  std::optional<std::string> old_display = os::env_get("DISPLAY");

  void SetUp() override {
    os::env_unset("DISPLAY");
    set_exe_dir_for_tests(tools.root / "Tolvana");
    fs::create_directories(tools.root / "Tolvana" / "data");
    set_sleep_scale_for_tests(0.001);
    app_window_set_title("Tolvana");
    app_window_set_url("http://127.0.0.1:8790/");
    app_window_set_last_launch_for_tests(std::nullopt);
  }

  void TearDown() override {
    for (std::uint32_t pid : tools.pids("chromium")) process_kill(pid);
    if (old_display) os::env_set("DISPLAY", *old_display);
  }

  fs::path profile() const { return tools.root / "Tolvana" / "data" / "ventana_chromium"; }
};

TEST_F(Opener, LaunchesTheBrowserInAppModeWithItsOwnProfile) {
  tools.add("chromium", true);
  auto browser = find_browser();
  ASSERT_TRUE(browser.has_value());
  EXPECT_EQ(browser->exe_name, "chromium");
  EXPECT_EQ(browser->exe_path, tools.bin / "chromium");
  EXPECT_EQ(browser_profile_dir("chromium"), profile());

  app_window_open();
  ASSERT_TRUE(wait_until([&] { return tools.calls("chromium").size() == 1; }));
  EXPECT_EQ(tools.calls("chromium")[0],
            browser_launch_args("http://127.0.0.1:8790/", path_to_utf8(profile()), "chromium"));
  EXPECT_FALSE(fs::exists(profile()));  // the browser's own folder, never made by us
  // The running browser is recognised as a process of the profile.
  const std::uint32_t first = tools.pids("chromium")[0];
  EXPECT_TRUE(wait_until([&] {
    auto pids = profile_browser_pids(profile());
    return std::find(pids.begin(), pids.end(), first) != pids.end();
  }));
  EXPECT_FALSE(find_app_window().has_value());
}

TEST_F(Opener, AnOpeningSoonAfterALaunchWaitsThenReplacesTheStaleBrowser) {
  tools.add("chromium", true);
  app_window_open();
  ASSERT_TRUE(wait_until([&] { return tools.calls("chromium").size() == 1; }));
  const std::uint32_t first = tools.pids("chromium")[0];
  ASSERT_TRUE(wait_until([&] { return !profile_browser_pids(profile()).empty(); }));

  // Within the grace period: 48 polls (short here), then the profile's
  // processes, which own no app window, are ended and the browser relaunched.
  app_window_open();
  ASSERT_TRUE(wait_until([&] { return tools.calls("chromium").size() == 2; }));
  auto pids = profile_browser_pids(profile());
  EXPECT_EQ(std::find(pids.begin(), pids.end(), first), pids.end());
}

TEST_F(Opener, ALaunchLongAgoDoesNotDelayTheNextOne) {
  tools.add("chromium", true);
  app_window_set_last_launch_for_tests(steady_now() - std::chrono::seconds(13));
  app_window_open();
  ASSERT_TRUE(wait_until([&] { return tools.calls("chromium").size() == 1; }));
}

TEST_F(Opener, WithoutABrowserTheAddressGoesToTheDefaultOne) {
  tools.add("xdg-open", false);
  EXPECT_FALSE(find_browser().has_value());
  app_window_open();
  ASSERT_TRUE(wait_until([&] { return tools.calls("xdg-open").size() == 1; }));
  EXPECT_EQ(tools.calls("xdg-open")[0], std::vector<std::string>{"http://127.0.0.1:8790/"});
}

TEST_F(Opener, ProfileProcessesMatchWhateverTheQuotingOrCase) {
  // A browser started by hand with the same profile written another way.
  tools.add("chromium", true);
  os::DetachedOptions run;
  run.program = tools.bin / "chromium";
  run.args = {"--user-data-dir=" + path_to_utf8(profile()) + "/", "--x"};
  ASSERT_TRUE(os::spawn_detached(run).has_value());
  ASSERT_TRUE(wait_until([&] { return tools.calls("chromium").size() == 1; }));
  EXPECT_TRUE(wait_until([&] { return profile_browser_pids(profile()).size() == 1; }));
  EXPECT_TRUE(profile_browser_pids(profile() / "otro").empty());
}

// With a display, windows come from the X window list (a fake xprop here)
// and are raised through xdotool (a fake one that records its calls).
class OpenerWithDisplay : public Opener {
 protected:
  void SetUp() override {
    Opener::SetUp();
    os::env_set("DISPLAY", ":97");
    tools.add("chromium", true);
    tools.add("xdotool", false);
    tools.add_xprop();
  }

  std::uint32_t launched_browser() {
    app_window_open();
    EXPECT_TRUE(wait_until([&] { return tools.calls("chromium").size() == 1; }));
    const std::uint32_t pid = tools.pids("chromium").at(0);
    EXPECT_TRUE(wait_until([&] { return profile_browser_pids(profile()).size() == 1; }));
    return pid;
  }
};

TEST_F(OpenerWithDisplay, FindsTheAppWindowByTitleAndProfileProcess) {
  const std::string pid = std::to_string(launched_browser());
  tools.set_windows(
      "0x1000001|otro|Tolvana|1|normal\n"  // not the profile's
      "0x1200002|chromium|Mi Tolvana|" +
      pid +
      "|normal\n"  // other title
      "0x1400003|chromium|Tolvana - Clips|" +
      pid +
      "|iconic\n"
      "0x1600004|chromium|Tolvana|" +
      pid + "|normal\n");
  // The top of the stack comes last in the list.
  EXPECT_EQ(find_app_window(), std::optional<WindowHandle>(0x1600004));
  EXPECT_TRUE(window_is_shown(0x1600004));
  EXPECT_FALSE(window_is_shown(0x1400003));
  tools.set_windows("0x1400003|chromium|Tolvana - Clips|" + pid + "|hidden\n");
  EXPECT_EQ(find_app_window(), std::optional<WindowHandle>(0x1400003));
  EXPECT_FALSE(window_is_shown(0x1400003));
  tools.set_windows("0x1200002|chromium|Mi Tolvana|" + pid + "|normal\n");
  EXPECT_FALSE(find_app_window().has_value());
}

TEST_F(OpenerWithDisplay, AnExistingWindowIsRaisedInsteadOfALaunch) {
  const std::string pid = std::to_string(launched_browser());
  tools.set_windows("0x1400003|chromium|Tolvana|" + pid + "|iconic\n");
  app_window_open();
  ASSERT_TRUE(wait_until([&] { return tools.calls("xdotool").size() == 2; }));
  auto raised = tools.calls("xdotool");
  EXPECT_EQ(raised[0], (std::vector<std::string>{"windowmap", std::to_string(0x1400003)}));
  EXPECT_EQ(raised[1], (std::vector<std::string>{"windowactivate", std::to_string(0x1400003)}));
  EXPECT_EQ(tools.calls("chromium").size(), 1u);
}

}  // namespace
}  // namespace tlv::appwin
