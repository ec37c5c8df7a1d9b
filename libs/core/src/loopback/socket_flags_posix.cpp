#include <fcntl.h>
#include <sys/socket.h>

#include "loopback/socket_flags.h"

namespace tlv::loopback {

std::intptr_t socket_open_uninheritable() {
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// On POSIX systems a port with connections in TIME_WAIT cannot be bound
// again without SO_REUSEADDR; with it the port behaves as on Windows without
// options: free once nobody listens, still refused while someone does.
void socket_allow_rebind(std::intptr_t native) {
  int on = 1;
  ::setsockopt(static_cast<int>(native), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void socket_make_uninheritable(std::intptr_t native) {
  int fd = static_cast<int>(native);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace tlv::loopback
