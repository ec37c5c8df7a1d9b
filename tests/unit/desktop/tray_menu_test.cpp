/*
 * Exercises the decisions behind the tray icon without creating one: which menu entries a state
 * gives, how names are derived, and when the balloon about still running appears. Menus are
 * flattened to one string, so that order, ids and marks are compared together. The watcher is fed
 * a list of recorded cycles, with its state carried from one to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tray/tray.h"

namespace tlv::tray {
namespace {

// Writes an entry as "id:text", then "[grey]" and "[x]" where they apply, each closed by "|"; a
// separator is "-|".
std::string describe(const std::vector<MenuItem>& menu) {
  std::string out;
  for (const auto& item : menu) {
    if (item.separator()) {
      out += "-|";
      continue;
    }
    out += std::to_string(item.id) + ":" + item.text;
    if (item.greyed) out += "[grey]";
    if (item.checked) out += "[x]";
    out += "|";
  }
  return out;
}

// Leaves get_overlay unset, which is how a program without an overlay is expressed: its menu then
// has no entry 4.
TrayConfig config(bool autostart) {
  TrayConfig c;
  c.name = "Tolvana";
  c.tooltip = "Tolvana v0.5.27";
  c.get_autostart = [autostart] { return autostart; };
  return c;
}

// The second argument says whether the window is visible, and swaps entry 2 for entry 3. The other
// ids do not move when an entry is absent.
TEST(TrayMenu, ItemsFollowTheState) {
  EXPECT_EQ(describe(tray_menu_for(config(false), false)),
            "1:Tolvana v0.5.27[grey]|-|2:Mostrar Tolvana|5:Abrir al iniciar Windows|-|"
            "9:Salir de Tolvana|");
  EXPECT_EQ(describe(tray_menu_for(config(true), true)),
            "1:Tolvana v0.5.27[grey]|-|3:Ocultar la ventana|5:Abrir al iniciar Windows[x]|-|"
            "9:Salir de Tolvana|");
  TrayConfig with_overlay = config(false);
  with_overlay.get_overlay = [] { return true; };
  EXPECT_EQ(describe(tray_menu_for(with_overlay, false)),
            "1:Tolvana v0.5.27[grey]|-|2:Mostrar Tolvana|4:Overlay en el juego[x]|"
            "5:Abrir al iniciar Windows|-|9:Salir de Tolvana|");
}

// Blanks are dropped wherever they stand, so " Mi  App " gives "MiAppTray".
TEST(TrayNames, ClassNameAndBalloon) {
  EXPECT_EQ(tray_class_name("Tolvana"), "TolvanaTray");
  EXPECT_EQ(tray_class_name(" Mi  App "), "MiAppTray");
  EXPECT_EQ(watcher_balloon_title("Tolvana"), "Tolvana sigue funcionando");
}

// One cycle of the watcher: what is_shown answers and whether a window of
// the app still exists (hidden or minimised).
struct Cycle {
  bool shown;
  bool exists;
};

// Replays the cycles through one WatchState and returns the positions at which the watcher asked
// for a balloon.
std::vector<int> balloons(const std::vector<Cycle>& cycles) {
  WatchState state;
  std::vector<int> out;
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    bool exists = cycles[i].exists;
    if (watch_step(state, cycles[i].shown, [exists] { return exists; })) {
      out.push_back(static_cast<int>(i));
    }
  }
  return out;
}

// A balloon needs a window that was shown before and now no longer exists; being hidden is not
// enough. In "minimised then closed", cycle 1 is hidden but exists, so the balloon comes at cycle
// 2. "closed twice" gives just position 1, as one state allows one balloon.
TEST(WindowWatcher, OneBalloonAfterTheFirstClose) {
  struct Case {
    const char* what;
    std::vector<Cycle> cycles;
    std::vector<int> at;
  };
  const Case cases[] = {
      {"never opened", {{false, false}, {false, false}, {false, false}}, {}},
      {"opened then closed", {{true, true}, {true, true}, {false, false}, {false, false}}, {2}},
      {"minimised only", {{true, true}, {false, true}, {false, true}, {true, true}}, {}},
      {"minimised then closed", {{true, true}, {false, true}, {false, false}}, {2}},
      {"closed twice",
       {{true, true}, {false, false}, {true, true}, {false, false}, {false, false}},
       {1}},
      {"window exists but never shown", {{false, true}, {false, false}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(balloons(c.cycles), c.at) << c.what;
}

}  // namespace
}  // namespace tlv::tray
