// Linux: the peer's socket is found by its address and port, and the kernel
// tells its owner's uid. The exact lookup of the socket-diagnostics netlink
// answers in one round trip whatever the number of sockets; the rows of
// /proc/net/tcp and tcp6 (the same uid column) serve when netlink cannot.
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "loopback/peer_user.h"
#include "loopback/peer_user_proc.h"
#include "os/small_file.h"

namespace tlv::loopback {

namespace {

struct Ends {
  sockaddr_storage peer{};
  sockaddr_storage local{};
};

std::optional<Ends> socket_ends(int fd) {
  Ends ends;
  socklen_t n = sizeof ends.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.peer), &n) != 0) return std::nullopt;
  n = sizeof ends.local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &n) != 0) return std::nullopt;
  if (ends.peer.ss_family != ends.local.ss_family) return std::nullopt;
  if (ends.peer.ss_family != AF_INET && ends.peer.ss_family != AF_INET6) return std::nullopt;
  return ends;
}

// The address bytes and the port (network order) of one end.
void address_of(const sockaddr_storage& s, std::array<unsigned char, 16>& bytes, std::size_t& size,
                std::uint16_t& port_be) {
  if (s.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(s);
    std::memcpy(bytes.data(), &in.sin_addr, 4);
    size = 4;
    port_be = in.sin_port;
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(s);
    std::memcpy(bytes.data(), &in6.sin6_addr, 16);
    size = 16;
    port_be = in6.sin6_port;
  }
}

// The uid of the socket whose own end is `src` and whose other end is
// `dst`, by an exact netlink lookup; nothing when the kernel cannot say.
std::optional<unsigned> diag_uid(const sockaddr_storage& src, const sockaddr_storage& dst) {
  int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.req.sdiag_family = static_cast<std::uint8_t>(src.ss_family);
  message.req.sdiag_protocol = IPPROTO_TCP;
  message.req.idiag_states = ~0u;
  std::array<unsigned char, 16> bytes{};
  std::size_t size = 0;
  address_of(src, bytes, size, message.req.id.idiag_sport);
  std::memcpy(message.req.id.idiag_src, bytes.data(), size);
  address_of(dst, bytes, size, message.req.id.idiag_dport);
  std::memcpy(message.req.id.idiag_dst, bytes.data(), size);
  message.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<unsigned> uid;
  if (::sendto(nl, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char reply[8192];
    ssize_t n = ::recv(nl, reply, sizeof reply, 0);
    if (n > 0) {
      auto* h = reinterpret_cast<nlmsghdr*>(reply);
      if (NLMSG_OK(h, static_cast<unsigned>(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        uid = msg->idiag_uid;
      }
    }
  }
  ::close(nl);
  return uid;
}

// The IPv4 end as an IPv6 socket sees it (::ffff:a.b.c.d).
std::array<unsigned char, 16> mapped(const std::array<unsigned char, 16>& v4) {
  std::array<unsigned char, 16> out{};
  out[10] = out[11] = 0xff;
  std::memcpy(out.data() + 12, v4.data(), 4);
  return out;
}

std::string proc_end(const std::array<unsigned char, 16>& bytes, std::size_t size,
                     std::uint16_t port_be) {
  return proc_tcp_end(bytes.data(), size, reinterpret_cast<const unsigned char*>(&port_be));
}

std::optional<unsigned> proc_uid(const char* file, const std::string& local,
                                 const std::string& remote) {
  auto text = os::read_small_file(file);
  if (!text) return std::nullopt;
  return proc_tcp_uid(*text, local, remote);
}

std::optional<unsigned> peer_uid(const Ends& ends) {
  if (auto uid = diag_uid(ends.peer, ends.local)) return uid;
  std::array<unsigned char, 16> peer{}, local{};
  std::size_t size = 0;
  std::uint16_t peer_port = 0, local_port = 0;
  address_of(ends.peer, peer, size, peer_port);
  address_of(ends.local, local, size, local_port);
  if (size == 4) {
    if (auto uid = proc_uid("/proc/net/tcp", proc_end(peer, 4, peer_port),
                            proc_end(local, 4, local_port)))
      return uid;
    // A dual-stack client socket lists in the IPv6 table with mapped ends.
    return proc_uid("/proc/net/tcp6", proc_end(mapped(peer), 16, peer_port),
                    proc_end(mapped(local), 16, local_port));
  }
  return proc_uid("/proc/net/tcp6", proc_end(peer, 16, peer_port),
                  proc_end(local, 16, local_port));
}

}  // namespace

bool socket_peer_is_own_user(std::intptr_t native) {
  auto ends = socket_ends(static_cast<int>(native));
  if (!ends) return false;
  auto uid = peer_uid(*ends);
  return uid && *uid == ::geteuid();
}

}  // namespace tlv::loopback
