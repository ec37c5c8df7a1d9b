#pragma once
// Keeps sockets out of child processes: every socket the server or the
// probe makes is closed on exec (POSIX) or not inheritable (Windows).
#include <cstdint>

namespace tlv::loopback {

// A new IPv4 stream socket that child processes do not inherit; -1 on error.
// The value is the native handle (a descriptor or a SOCKET).
std::intptr_t socket_open_uninheritable();
// Lets a listening socket bind a port whose old connections still linger,
// never one where another socket listens.
void socket_allow_rebind(std::intptr_t native);
// Marks an existing socket (e.g. an accepted one) as not inheritable.
void socket_make_uninheritable(std::intptr_t native);

}  // namespace tlv::loopback
