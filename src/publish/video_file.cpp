// The video of an upload, read piece by piece as the request sends it, so a
// file of any size costs one piece of memory.
#include <fstream>
#include <mutex>
#include <system_error>

#include "publish/internal.h"

namespace tlv::publish {

struct VideoFile {
  std::mutex lock;  // a source may be copied; reads stay one at a time
  std::ifstream in;
  std::uint64_t position = 0;  // where the stream stands
  bool failed = false;         // a read came back short or broken
};

namespace {

// Fills `into` from `offset`; short only at the end of the file.
std::size_t read_at(VideoFile& file, std::uint64_t offset, char* into, std::size_t room) {
  std::lock_guard hold(file.lock);
  if (offset != file.position) {
    file.in.clear();
    file.in.seekg(static_cast<std::streamoff>(offset));
    if (!file.in) return 0;
    file.position = offset;
  }
  std::size_t got = 0;
  while (got < room) {
    file.in.read(into + got, static_cast<std::streamsize>(room - got));
    const auto n = file.in.gcount();
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  file.position += got;
  return got;
}

}  // namespace

Result<OpenVideo> video_open(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail("no se pudo leer el video (" + ec.message() + ")");
  auto file = std::make_shared<VideoFile>();
  file->in.open(path, std::ios::binary);
  if (!file->in) return fail("no se pudo leer el video (no se pudo abrir)");
  return OpenVideo{std::move(file), size};
}

net::BodySource video_body(const OpenVideo& video, std::uint64_t first, std::uint64_t length) {
  net::BodySource body;
  body.size = length;
  body.read = [file = video.file, first, length](std::uint64_t offset, char* into,
                                                 std::size_t room) -> std::size_t {
    if (offset >= length) return 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, length - offset));
    const std::size_t got = read_at(*file, first + offset, into, want);
    // A file that shrank or broke during the upload: the request fails
    // instead of sending a video cut short.
    if (got == 0) {
      std::lock_guard hold(file->lock);
      file->failed = true;
    }
    return got;
  };
  return body;
}

std::string video_request_error(const OpenVideo& video, const std::string& request_error) {
  if (video.file) {
    std::lock_guard hold(video.file->lock);
    if (video.file->failed) return "no se pudo leer el video (se cortó la lectura)";
  }
  return request_error;
}

}  // namespace tlv::publish
