// The server's request framing: Beast's parser fed from a buffer, with the
// limits and the refusals of the loopback server.
#include <algorithm>
#include <cstring>
#include <limits>

#include "loopback/http_framer.h"

namespace tlv::loopback {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

// A request line that ends in a well-formed "HTTP/x.y" of a version we do
// not speak (as opposed to text that is not HTTP at all).
bool names_other_version(const boost::beast::flat_buffer& buffer) {
  auto data = buffer.data();
  std::string_view text(static_cast<const char*>(data.data()), data.size());
  auto eol = text.find("\r\n");
  if (eol == std::string_view::npos) return false;
  std::string_view line = text.substr(0, eol);
  auto space = line.rfind(' ');
  if (space == std::string_view::npos || line.find(' ') == space) return false;
  std::string_view version = line.substr(space + 1);
  if (version.substr(0, 5) != "HTTP/") return false;
  version.remove_prefix(5);
  auto dot = version.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == version.size()) return false;
  for (std::size_t i = 0; i < version.size(); ++i)
    if (i != dot && (version[i] < '0' || version[i] > '9')) return false;
  return true;
}

}  // namespace

void HttpFramer::start() {
  parser.emplace();
  parser->header_limit(kHeaderLimit);
  parser->body_limit((std::numeric_limits<std::uint64_t>::max)());
}

void HttpFramer::add(std::string_view bytes) {
  if (bytes.empty()) return;
  auto room = buffer.prepare(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  buffer.commit(bytes.size());
}

HttpFramer::Step HttpFramer::head() {
  error_code ec;
  while (!parser->is_header_done()) {
    if (buffer.size() == 0) return Step::NeedMore;
    std::size_t used = parser->put(buffer.data(), ec);
    if (ec == bhttp::error::bad_version && names_other_version(buffer))
      return Step::OtherVersion;
    buffer.consume(used);
    if (ec == bhttp::error::need_more) return Step::NeedMore;
    if (ec) return Step::Bad;
    if (used == 0 && !parser->is_header_done()) return Step::NeedMore;
  }
  unsigned version = parser->get().version();
  return version == 10 || version == 11 ? Step::Done : Step::OtherVersion;
}

HttpFramer::Step HttpFramer::body(std::string& out, std::uint64_t limit) {
  error_code ec;
  // A declared length is room taken once: growing a large body step by step
  // would copy it over and over.
  if (auto length = parser->content_length(); length && out.capacity() < *length)
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, limit)));
  while (!parser->is_done() && out.size() < limit) {
    if (buffer.size() == 0) return Step::NeedMore;
    std::size_t old = out.size();
    std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, limit - old));
    std::size_t used = 0;
    // The parser writes the body bytes straight into the string's room.
    // (The size handed to the operation is not used: GCC 12's library
    // passes the capacity there.)
    out.resize_and_overwrite(old + room, [&](char* data, std::size_t) {
      auto& body = parser->get().body();
      body.data = data + old;
      body.size = room;
      body.more = true;
      used = parser->put(buffer.data(), ec);
      return old + room - body.size;
    });
    buffer.consume(used);
    if (ec == bhttp::error::need_buffer) continue;
    if (ec == bhttp::error::need_more) return Step::NeedMore;
    if (ec) return Step::Bad;
    if (used == 0) return Step::NeedMore;
  }
  return Step::Done;
}

HttpRequestHead HttpFramer::request_head() const {
  const auto& msg = parser->get();
  HttpRequestHead head;
  head.method = std::string(msg.method_string());
  head.target = std::string(msg.target());
  head.version = msg.version();
  for (const auto& field : msg)
    head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  return head;
}

bool HttpFramer::connection_kept() const {
  return parser->is_done() && parser->get().version() == 11 && parser->get().keep_alive();
}

FramedBytes http_frame_bytes(std::string_view bytes, std::uint64_t body_limit) {
  FramedBytes out;
  HttpFramer framer;
  framer.add(bytes);
  for (;;) {
    framer.start();
    HttpFramer::Step step = framer.head();
    if (step == HttpFramer::Step::NeedMore) return out;
    if (step != HttpFramer::Step::Done) {
      out.refused = step == HttpFramer::Step::OtherVersion ? 505 : 400;
      return out;
    }
    FramedRequest request;
    request.head = framer.request_head();
    step = framer.body(request.body, body_limit);
    if (step == HttpFramer::Step::Bad) {
      out.refused = 400;
      return out;
    }
    request.body_complete = framer.parser->is_done();
    const bool next = framer.connection_kept();
    out.requests.push_back(std::move(request));
    if (!next) return out;
  }
}

}  // namespace tlv::loopback
