#pragma once
// Requests from outside to end the program (on POSIX: SIGTERM, SIGINT and
// SIGHUP) run the program's own exit routine instead of ending it on the spot,
// so jobs are cancelled and their half-made files removed.
#include <functional>

namespace tlv::os {

// Starts watching once; each later call only replaces the routine. The
// routine runs on a thread of its own, never inside a signal handler. On
// Windows there is nothing to watch: an outside end there is a kill, and the
// children's job objects end them with the program.
void quit_signals_watch(std::function<void()> on_quit);

}  // namespace tlv::os
