// The platform's answer on who connected: a connection from this very
// process is its own user's; a socket without a peer is nobody's. Under
// wine 8 the TCP table names process 0 as the owner of sockets made with
// Asio's plain connect, so the Windows backend's positive answer is shown
// there by the server tests (every request they make passes the check);
// the cases below that need an owner run on Linux.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "loopback/peer_user.h"
#include "loopback/peer_user_proc.h"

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
  EXPECT_TRUE(
      loopback::socket_peer_is_own_user(static_cast<std::intptr_t>(accepted.native_handle())));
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
  EXPECT_TRUE(
      loopback::socket_peer_is_own_user(static_cast<std::intptr_t>(accepted.native_handle())));
}

#endif

TEST(PeerUser, SocketWithoutPeerIsRefused) {
  asio::io_context ioc;
  tcp::socket lone(ioc);
  lone.open(tcp::v4());
  EXPECT_FALSE(loopback::socket_peer_is_own_user(static_cast<std::intptr_t>(lone.native_handle())));
}

}  // namespace

namespace {

TEST(PeerUser, KernelTableRowsNameTheOwner) {
  const unsigned char loopback[4] = {127, 0, 0, 1};
  const unsigned char client_port[2] = {0xD7, 0x3A};  // 55098
  const unsigned char server_port[2] = {0x22, 0x56};  // 8790
  EXPECT_EQ(loopback::proc_tcp_end(loopback, 4, server_port), "0100007F:2256");
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2256 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
      "   1: 0100007F:D73A 0100007F:2256 01 00000000:00000000 00:00000000 00000000 65534        0 2 1\n"
      "   2: 0100007F:2256 0100007F:D73A 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n";
  EXPECT_EQ(loopback::proc_tcp_uid(table, loopback::proc_tcp_end(loopback, 4, client_port),
                                   loopback::proc_tcp_end(loopback, 4, server_port)),
            65534u);
  EXPECT_EQ(loopback::proc_tcp_uid(table, "0100007F:0001", "0100007F:2256"), std::nullopt);
  EXPECT_EQ(loopback::proc_status_uid("Name:\tx\nUid:\t1000\t1001\t1000\t1000\nGid:\t5\n"), 1001u);
  EXPECT_EQ(loopback::proc_status_uid("Name:\tx\n"), std::nullopt);
}

}  // namespace
