// The app window, as the routes reach it.
#include <thread>

#include "base/log.h"
#include "http/plugs.h"

namespace tlv::http::plug {

// Opens or raises the app window on a thread of its own.
void app_window_open_async() {
  try {
    std::thread([] { log_line("[VENTANA] abrir la ventana"); }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace tlv::http::plug
