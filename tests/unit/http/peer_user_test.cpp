// The platform's answer on who connected: a connection from this very
// process is its own user's; a socket without a peer is nobody's. Under
// wine 8 the TCP table names process 0 as the owner of sockets made with
// Asio's plain connect, so the Windows backend's positive answer is shown
// there by the server tests (every request they make passes the check);
// the cases below that need an owner run on Linux.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "net/peer_user.h"

using namespace tlv;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

#ifndef _WIN32
TEST(PeerUser, OwnProcessOverIpv4) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket client(ioc);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  EXPECT_TRUE(core::socket_peer_is_own_user(static_cast<std::intptr_t>(accepted.native_handle())));
}

TEST(PeerUser, OwnProcessOverADualStackClient) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket client(ioc);
  boost::system::error_code ec;
  client.open(tcp::v6(), ec);
  if (!ec) client.set_option(asio::ip::v6_only(false), ec);
  if (!ec) {
    auto mapped = asio::ip::make_address_v6(asio::ip::v4_mapped, acceptor.local_endpoint().address().to_v4());
    client.connect(tcp::endpoint(mapped, acceptor.local_endpoint().port()), ec);
  }
  if (ec) GTEST_SKIP() << "no dual-stack sockets here: " << ec.message();
  tcp::socket accepted = acceptor.accept();
  EXPECT_TRUE(core::socket_peer_is_own_user(static_cast<std::intptr_t>(accepted.native_handle())));
}

#endif

TEST(PeerUser, SocketWithoutPeerIsRefused) {
  asio::io_context ioc;
  tcp::socket lone(ioc);
  lone.open(tcp::v4());
  EXPECT_FALSE(core::socket_peer_is_own_user(static_cast<std::intptr_t>(lone.native_handle())));
}

}  // namespace
