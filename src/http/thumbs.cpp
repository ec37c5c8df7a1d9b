/*
 * Has ffmpeg grab one video frame into a temporary picture and moves it into the cache, answering
 * false when the grab or the move fails.
 */
#include "http/thumbs.h"

#include <system_error>

#include "base/files.h"
#include "base/sweep.h"
#include "ffmpeg/bounded.h"

namespace tlv::http {

bool render_thumbnail(const std::filesystem::path& video, double seconds,
                      const std::filesystem::path& cache) {
  std::error_code ec;
  std::filesystem::create_directories(cache.parent_path(), ec);
  // Keeps ".jpg" last so that ffmpeg picks the picture writer.
  const auto temp = render_temporary_path(cache);
  ffmpeg::FrameGrab grab;
  grab.video = video;
  grab.seconds = seconds;
  grab.width = 480;
  grab.quality = 5;
  bool ok = ffmpeg::frame_grab_file(grab, temp, ffmpeg::kFrameGrabLimit, {}).has_value();
  if (ok) {
    std::filesystem::rename(temp, cache, ec);
    ok = !ec;
  }
  // Reached after a failed rename too, so the temporary picture does not stay behind in the cache
  // folder.
  if (!ok) std::filesystem::remove(temp, ec);
  return ok && std::filesystem::is_regular_file(cache, ec);
}

}  // namespace tlv::http
