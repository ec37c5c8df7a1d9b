#include <windows.h>
#include <winsock2.h>

#include "loopback/socket_flags.h"

namespace tlv::loopback {

std::intptr_t socket_open_uninheritable() {
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return -1;
  return static_cast<std::intptr_t>(s);
}

// Windows binds a port again once nobody listens on it; no option is set
// (SO_REUSEADDR there would let another program share a listening port).
void socket_allow_rebind(std::intptr_t) {}

void socket_make_uninheritable(std::intptr_t native) {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(native), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace tlv::loopback
