#pragma once
// Threads that run beside the program and are never joined: request workers,
// jobs, watchdogs, the icon. Each starts through here so that it carries a
// name a debugger or `top -H` shows, and so that what escapes it is logged
// instead of ending the program.
#include <functional>
#include <string>
#include <string_view>

namespace tlv::os {

// Starts `work` on a detached thread named `name` (cut to what the platform
// keeps: 15 bytes on Linux). An exception that escapes `work` is logged as
// "[HILO] name: what" and ends only that thread. False, logged as "[HILO]
// name: no se pudo iniciar", when no thread could be started; `work` has not
// run then.
bool start_background(std::string_view name, std::function<void()> work);

// Names the calling thread where the platform allows; nothing otherwise.
void thread_name_set(std::string_view name);
// The calling thread's name as the platform keeps it; empty when it keeps
// none (tests read back what thread_name_set gave).
std::string thread_name_get();

}  // namespace tlv::os
