// libFuzzer entry point for the loopback server's request framing: any
// bytes, framed with the actions' body limit and with a tiny one, must give
// requests of the two spoken versions with bodies within the limit, or one
// of the two refusals.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "loopback/http_frame.h"

namespace {

tlv::loopback::FramedBytes check(std::string_view bytes, std::uint64_t limit) {
  auto framed = tlv::loopback::http_frame_bytes(bytes, limit);
  for (const auto& request : framed.requests) {
    if (request.body.size() > limit) std::abort();
    if (request.head.version != 10 && request.head.version != 11) std::abort();
    if (request.head.method.empty()) std::abort();
  }
  if (framed.refused != 0 && framed.refused != 400 && framed.refused != 505) std::abort();
  return framed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto whole = check(bytes, 1048576);
  auto cut = check(bytes, 7);
  // A smaller limit cuts the first body and changes nothing before it.
  if (!whole.requests.empty() && !cut.requests.empty()) {
    const auto& a = whole.requests.front();
    const auto& b = cut.requests.front();
    if (a.head.target != b.head.target) std::abort();
    if (a.body.compare(0, b.body.size(), b.body) != 0) std::abort();
    if (b.body_complete && a.body != b.body) std::abort();
  }
  return 0;
}
