// The four reply helpers: every answer of the service goes through them.
#include <fstream>
#include <memory>
#include <system_error>

#include "base/text.h"
#include "common/ascii.h"
#include "http/http.h"

namespace tlv::http {

// Replies sent through here carry "no-store", so a page that polls for state gets a fresh answer
// each time instead of one kept by the browser.
void respond_body(Request& request, std::string_view body, std::string_view content_type,
                  int status) {
  loopback::exchange_respond(
      request, status, {{"Content-Type", std::string(content_type)}, {"Cache-Control", "no-store"}},
      body);
}

void respond_json(Request& request, const Json& value) {
  respond_body(request, json_compact(value), "application/json; charset=utf-8", 200);
}

// Unlike the other helpers, this lets the browser keep the bytes for 86400 seconds, one day; an
// asset that changes under the same path can therefore show up late.
void respond_asset(Request& request, std::string_view bytes, std::string_view content_type) {
  loopback::exchange_respond(
      request, 200,
      {{"Content-Type", std::string(content_type)}, {"Cache-Control", "max-age=86400"}}, bytes);
}

void respond_file(Request& request, const std::filesystem::path& path,
                  std::string_view content_type) {
  // Shared because the source below is copied along with its captures and a stream cannot be
  // copied; the file stays open while a copy of the source lives.
  auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
  std::error_code ec;
  if (!*file || std::filesystem::is_directory(path, ec)) {
    respond_body(request, "no encontrado", "text/plain", 404);
    return;
  }
  std::uint64_t length = std::filesystem::file_size(path, ec);
  // On failure file_size yields the largest value of its type, which must not go out as a length.
  if (ec) length = 0;

  std::optional<ByteSpan> span;
  for (const auto& [name, value] : loopback::exchange_head(request).headers) {
    if (ascii_iequals(name, "range")) {
      span = parse_range(value, length);
      break;
    }
  }
  auto source = [file](char* buffer, std::size_t size) -> std::size_t {
    file->read(buffer, static_cast<std::streamsize>(size));
    // The last read usually comes up short and marks the stream as failed; gcount still tells how
    // many bytes arrived, and 0 at the end.
    return static_cast<std::size_t>(file->gcount());
  };
  if (span) {
    // Both ends of the span are inclusive, hence the + 1 in the length below: first 100 and last
    // 199 of 1000 give "bytes 100-199/1000" and 100 bytes.
    file->seekg(static_cast<std::streamoff>(span->first));
    std::string range = "bytes " + std::to_string(span->first) + "-" + std::to_string(span->last) +
                        "/" + std::to_string(length);
    loopback::exchange_respond_stream(request, 206,
                                      {{"Content-Type", std::string(content_type)},
                                       {"Accept-Ranges", "bytes"},
                                       {"Content-Range", range},
                                       {"Cache-Control", "no-store"}},
                                      span->last - span->first + 1, source);
    return;
  }
  loopback::exchange_respond_stream(request, 200,
                                    {{"Content-Type", std::string(content_type)},
                                     {"Accept-Ranges", "bytes"},
                                     {"Cache-Control", "no-store"}},
                                    length, source);
}

}  // namespace tlv::http
