// What the ffmpeg and RIFE download jobs share: their scratch folders, the
// archive file and the one request that fills it.
#include <cerrno>
#include <system_error>

#include "base/cleanup.h"
#include "base/files.h"
#include "ffmpeg/download.h"

namespace fs = std::filesystem;

namespace tlv::ffmpeg {
namespace {

// The callers set errno to 0 before the stream operation, so a code found here comes from that
// operation; 0 means the stream failed without leaving one, and the fixed text stands in.
std::string errno_text() {
  const int code = errno;
  if (code == 0) return "no se pudo escribir el archivo";
  return std::error_code(code, std::generic_category()).message();
}

// Empties `folder` and makes it again with `inner` below it.
Status folder_fresh(const fs::path& folder, const fs::path& inner) {
  std::error_code ec;
  // A removal error is dropped by the clear below; only failing to make the folder fails the call.
  fs::remove_all(folder, ec);
  ec.clear();
  fs::create_directories(inner.empty() ? folder : folder / inner, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

DownloadFrame::~DownloadFrame() {
  // Closed before the folders go, since Windows refuses to delete a file that is still open.
  context.archive.close();
  remove_quietly(staged);
  remove_quietly(download);
}

Status download_frame_open(DownloadFrame& frame, const fs::path& download) {
  // Recorded before the folder is made, so the destructor also removes one left half made by a
  // failure.
  frame.download = download;
  return folder_fresh(download, {});
}

Status download_frame_stage(DownloadFrame& frame, const fs::path& target, std::string_view inner) {
  frame.staged = staging_folder(target);
  return folder_fresh(frame.staged, inner.empty() ? fs::path() : path_from_utf8(inner));
}

Status archive_open(DownloadContext& context, const fs::path& archive) {
  errno = 0;
  // Assigning a new stream drops the old one's failed state, so the same context can serve another
  // attempt.
  context.archive = std::ofstream(archive, std::ios::binary | std::ios::trunc);
  if (!context.archive) return fail(errno_text());
  context.error.reset();
  context.received = 0;
  context.expected = 0;
  return {};
}

net::HttpReply archive_fetch(DownloadContext& context, std::string_view url,
                             const std::function<bool(DownloadContext&, std::string_view)>& sink) {
  net::HttpReply reply = net::http_request(
      "GET", url, {}, "", kDownloadTimeoutMs, net::progress_continue,
      [&context, &sink](std::string_view chunk) { return sink(context, chunk); });
  context.archive.close();
  // A cancelled job leaves the error empty, so the request's own failure passes through.
  if (!reply && context.error) return fail(*context.error);
  return reply;
}

// Leaves the received count alone; a sink that shows progress must add to it itself.
bool download_write(DownloadContext& context, std::string_view chunk) {
  errno = 0;
  context.archive.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  if (!context.archive) {
    context.error = errno_text();
    return false;
  }
  return !jobs::job_cancel_requested(context.key);
}

}  // namespace tlv::ffmpeg
