// The handler only writes one byte to a pipe; a thread waiting on the pipe
// runs the exit routine, where locks, files and logging are allowed.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "os/background.h"
#include "os/quit_signals.h"

namespace tlv::os {

namespace {

int g_pipe[2] = {-1, -1};

std::mutex& routine_lock() {
  static std::mutex lock;
  return lock;
}

std::function<void()>& routine() {
  static std::function<void()> on_quit;
  return on_quit;
}

extern "C" void on_signal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void wait_and_quit() {
  char byte = 0;
  while (true) {
    const ssize_t got = ::read(g_pipe[0], &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
  std::function<void()> on_quit;
  {
    std::lock_guard hold(routine_lock());
    on_quit = routine();
  }
  if (on_quit) on_quit();
}

}  // namespace

void quit_signals_watch(std::function<void()> on_quit) {
  std::lock_guard hold(routine_lock());
  routine() = std::move(on_quit);
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
  // A full pipe only means that a quit is already under way.
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  if (!start_background("senales", wait_and_quit)) return;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace tlv::os
