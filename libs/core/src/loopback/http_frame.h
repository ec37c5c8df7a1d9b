#pragma once
// A request as the loopback server frames it, and the framing of a byte
// stream apart from any socket (tests and fuzzing). Kept free of the
// program's other headers so that a fuzzing build can take it alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tlv::loopback {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequestHead {
  std::string method;            // as sent, e.g. "GET"
  std::string target;            // path and query, exactly as received
  unsigned version = 11;         // 10 or 11
  HttpHeaders headers;           // in arrival order
  std::uint16_t local_port = 0;  // the server's own port
};

// The requests the server would queue for these bytes, in order, each with
// at most `body_limit` bytes of body, and the status it would refuse with
// (400 or 505; 0 when the bytes simply end).
struct FramedRequest {
  HttpRequestHead head;
  std::string body;
  bool body_complete = false;
};
struct FramedBytes {
  std::vector<FramedRequest> requests;
  int refused = 0;
};
FramedBytes http_frame_bytes(std::string_view bytes, std::uint64_t body_limit);

}  // namespace tlv::loopback
