// The icon's menu model and the watcher's rule.
#include "tray/tray.h"

namespace tlv::tray {

const std::string_view kWatcherBalloonText =
    "Cerraste la ventana, pero la app sigue en la bandeja. Doble clic en el ícono para volver a "
    "abrirla o clic derecho → Salir para terminar.";

std::vector<MenuItem> tray_menu_for(const TrayConfig& config, bool window_shown) {
  std::vector<MenuItem> menu;
  // The title row is greyed, so it serves as a heading; the empty item after it has id 0 and is
  // therefore a separator.
  menu.push_back({kMenuTitle, config.tooltip, true, false});
  menu.push_back({});
  if (window_shown) {
    menu.push_back({kMenuHide, "Ocultar la ventana"});
  } else {
    menu.push_back({kMenuShow, "Mostrar " + config.name});
  }
  // Without get_overlay the whole row is left out, whereas a missing get_autostart just leaves its
  // row unchecked.
  if (config.get_overlay) {
    menu.push_back({kMenuOverlay, "Overlay en el juego", false, config.get_overlay()});
  }
  menu.push_back({kMenuAutostart, "Abrir al iniciar Windows", false,
                  config.get_autostart ? config.get_autostart() : false});
  menu.push_back({});
  menu.push_back({kMenuQuit, "Salir de " + config.name});
  return menu;
}

// Seeing the window shown arms the rule, and the first cycle that finds it gone fires it. Shown,
// then minimised, then closed answers false, false, true. After that `notified` blocks arming
// again, so one state gives at most one balloon.
bool watch_step(WatchState& state, bool shown, const std::function<bool()>& window_exists) {
  if (shown) {
    state.armed = !state.notified;
    return false;
  }
  if (!state.armed) return false;
  // Hidden or minimised is not closed: stay armed.
  if (window_exists && window_exists()) return false;
  state.notified = true;
  state.armed = false;
  return true;
}

std::string watcher_balloon_title(std::string_view name) {
  return std::string(name) + " sigue funcionando";
}

std::string tray_class_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != ' ') out += c;
  }
  return out + "Tray";
}

}  // namespace tlv::tray
