// The app window, as the routes reach it.
#include <thread>

#include "appwin/appwin.h"
#include "http/plugs.h"

namespace tlv::http::plug {

// Opens or raises the app window on a thread of its own.
void app_window_open_async() {
  try {
    std::thread([] { appwin::app_window_open(); }).detach();
  } catch (const std::system_error&) {
  }
}

}  // namespace tlv::http::plug
