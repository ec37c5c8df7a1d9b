#pragma once
// Who is on the other end of a loopback connection. The service answers only
// the programs of the user it runs for: the token it hands out with its page
// must not reach another local account.
#include <cstdint>

namespace tlv::loopback {

// True when the socket that connected to the accepted socket `native` (a
// descriptor or a SOCKET) belongs to the same OS user as this program. Any
// doubt (the peer's socket cannot be found, its owner cannot be read)
// answers false.
bool socket_peer_is_own_user(std::intptr_t native);

}  // namespace tlv::loopback
