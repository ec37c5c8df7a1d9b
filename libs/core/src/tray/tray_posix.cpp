// Linux: no icon of its own; balloons go to the desktop's notifications
// through notify-send, or to the log when there is none.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "tray/tray_internal.h"
#include "os/background.h"
#include "os/process.h"

namespace tlv::tray::platform {
namespace {

// Guards the two flags below; the balloon's text sits in its own slot, taken with
// take_pending_balloon.
std::mutex g_lock;
std::condition_variable g_wake;
bool g_signalled = false;
bool g_quit = false;

void show_balloon(const std::string& title, const std::string& text) {
  if (auto sender = os::find_on_path("notify-send")) {
    os::SpawnOptions options;
    options.program = *sender;
    // The "--" ends the options, so a title that starts with a dash is still read as text.
    options.args = {"--app-name=" + detail::kept_config().name, "--", title, text};
    options.out = os::OutputMode::Discard;
    options.err = os::OutputMode::Discard;
    auto run = os::run_capture(std::move(options), std::chrono::seconds(10));
    // A failed start, a run over ten seconds or a nonzero exit code all fall through to the log.
    if (run && !run->timed_out && run->exit_code == 0) return;
  }
  log_line("[BANDEJA] " + one_line(title) + ": " + one_line(text));
}

void balloon_loop() {
  while (true) {
    {
      std::unique_lock lock(g_lock);
      // The flag keeps a wake that came before this wait. Several wakes may merge into one, which
      // suits a slot holding one balloon.
      g_wake.wait(lock, [] { return g_signalled || g_quit; });
      if (g_quit) return;
      g_signalled = false;
    }
    // Runs with g_lock released, so wake() and quit() need not wait for notify-send.
    if (auto balloon = detail::take_pending_balloon())
      show_balloon(balloon->first, balloon->second);
  }
}

}  // namespace

void start() { (void)os::start_background("bandeja", balloon_loop); }

void wake() {
  {
    std::lock_guard lock(g_lock);
    g_signalled = true;
  }
  g_wake.notify_one();
}

void quit() {
  {
    std::lock_guard lock(g_lock);
    g_quit = true;
  }
  g_wake.notify_one();
}

}  // namespace tlv::tray::platform
