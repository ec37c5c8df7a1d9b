#pragma once
// The server's request framing over Beast's parser, shared by the event loop
// (http_server.cpp) and the socket-free framing (http_frame.cpp).
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "loopback/http_frame.h"

namespace tlv::loopback {

inline constexpr std::size_t kHeaderLimit = 64 * 1024;
inline constexpr std::size_t kReadSize = 64 * 1024;

// The framing of requests on one connection: bytes go in, heads and bodies
// come out.
struct HttpFramer {
  enum class Step { NeedMore, Done, Bad, OtherVersion };

  std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser;
  boost::beast::flat_buffer buffer;  // received, not yet parsed

  // Gets ready for the next request on the connection.
  void start();
  void add(std::string_view bytes);
  // Parses the buffered bytes as a request head.
  Step head();
  // Moves buffered body bytes into `out` until the body ends or `limit`
  // bytes are there.
  Step body(std::string& out, std::uint64_t limit);
  HttpRequestHead request_head() const;
  // Whether the connection may carry another request after this one: the
  // client keeps it (HTTP/1.1 without "Connection: close") and the body was
  // read to its end. Otherwise the connection ends after the answer.
  bool connection_kept() const;
};

}  // namespace tlv::loopback
