// The icon's commands, balloons and window watcher on Linux, where balloons
// go through notify-send (a fake one here) and the watcher runs on a short
// clock.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/folders.h"
#include "common/clock.h"
#include "fake_tools.h"
#include "tray/tray.h"
#include "os/system.h"

namespace tlv::tray {
namespace {
using tlv::testing::FakeTools;
using tlv::testing::wait_until;

// What the scripted app window answers to the watcher: shown for a few
// cycles, then closed; later shown and closed again.
std::atomic<int> g_cycles{0};
std::atomic<int> g_shows{0}, g_hides{0}, g_quits{0};
std::atomic<bool> g_autostart{false};

bool scripted_is_shown() {
  const int n = g_cycles.fetch_add(1);
  return (n >= 2 && n < 5) || (n >= 8 && n < 10);
}

class TrayLive : public ::testing::Test {
 protected:
  static FakeTools* tools;

  static void SetUpTestSuite() {
    tools = new FakeTools();
    tools->add("notify-send", false);
    os::env_unset("DISPLAY");
    set_exe_dir_for_tests(tools->root / "Tolvana");
    set_sleep_scale_for_tests(0.005);
    TrayConfig config;
    config.name = "Tolvana";
    config.tooltip = "Tolvana v0.5.27";
    config.icon_path = tools->root / "tolvana.ico";
    config.show = [] { ++g_shows; };
    config.hide = [] { ++g_hides; };
    config.is_shown = scripted_is_shown;
    config.get_autostart = [] { return g_autostart.load(); };
    config.set_autostart = [](bool on) {
      g_autostart = on;
      return std::string(on ? "Tolvana se abrirá en la bandeja del sistema al iniciar Windows."
                            : "Tolvana ya no se abrirá al iniciar Windows.");
    };
    config.quit = [] { ++g_quits; };
    tray_start(config);
    TrayConfig second = config;
    second.name = "Otra";
    tray_start(second);  // ignored: the first configuration stays
  }

  static void TearDownTestSuite() {
    tray_quit();
    delete tools;
  }

  static std::vector<std::vector<std::string>> balloons() { return tools->calls("notify-send"); }
};
FakeTools* TrayLive::tools = nullptr;

bool has_balloon(const std::vector<std::vector<std::string>>& calls, const std::string& title) {
  for (const auto& c : calls) {
    if (c.size() == 4 && c[2] == title) return true;
  }
  return false;
}

TEST_F(TrayLive, TheWatcherTellsOnceAfterTheWindowWasClosed) {
  ASSERT_TRUE(wait_until([] { return g_cycles.load() >= 14; }));
  ASSERT_TRUE(wait_until([] { return has_balloon(balloons(), "Tolvana sigue funcionando"); }));
  int count = 0;
  for (const auto& c : balloons()) {
    if (c.size() == 4 && c[2] == "Tolvana sigue funcionando") {
      ++count;
      EXPECT_EQ(c[0], "--app-name=Tolvana");
      EXPECT_EQ(c[1], "--");
      EXPECT_EQ(c[3], std::string(kWatcherBalloonText));
    }
  }
  EXPECT_EQ(count, 1);
}

TEST_F(TrayLive, MenuCommandsRunTheirCallbacks) {
  // (The shown flag that the command sets is overwritten by the watcher's
  // next cycle, which runs every few milliseconds here.)
  tray_command(kMenuShow);
  ASSERT_TRUE(wait_until([] { return g_shows.load() == 1; }));
  tray_command(kMenuHide);
  ASSERT_TRUE(wait_until([] { return g_hides.load() == 1; }));
  tray_double_click();
  ASSERT_TRUE(wait_until([] { return g_shows.load() == 2; }));
  tray_command(0);
  tray_command(42);
  tray_command(kMenuOverlay);  // absent in this program: nothing
  tray_command(kMenuQuit);
  ASSERT_TRUE(wait_until([] { return g_quits.load() == 1; }));
  EXPECT_EQ(g_shows.load(), 2);
}

TEST_F(TrayLive, StartWithTheSystemTogglesAndSaysSo) {
  g_autostart = false;
  tray_command(kMenuAutostart);
  ASSERT_TRUE(wait_until([] { return g_autostart.load(); }));
  ASSERT_TRUE(wait_until([] {
    for (const auto& c : balloons()) {
      if (c.size() == 4 && c[2] == "Tolvana" &&
          c[3] == "Tolvana se abrirá en la bandeja del sistema al iniciar Windows.") {
        return true;
      }
    }
    return false;
  }));
  auto menu = tray_menu();
  auto item =
      std::find_if(menu.begin(), menu.end(), [](auto& i) { return i.id == kMenuAutostart; });
  ASSERT_NE(item, menu.end());
  EXPECT_TRUE(item->checked);
}

}  // namespace
}  // namespace tlv::tray
