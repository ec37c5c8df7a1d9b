#include "http/thumbs.h"

#include <chrono>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "http/routes.h"
#include "win/process.h"

namespace tlv::http {

bool render_thumbnail(const std::filesystem::path& ffmpeg, const std::filesystem::path& video,
                      double seconds, const std::filesystem::path& cache) {
  std::error_code ec;
  std::filesystem::create_directories(cache.parent_path(), ec);
  // Keeps ".jpg" last so that ffmpeg picks the picture writer.
  auto temp = cache.parent_path() / path_from_utf8("." + path_to_utf8(cache.stem()) + "." +
                                                   random_id().substr(0, 12) + ".jpg");
  core::SpawnOptions options;
  options.program = ffmpeg;
  options.args = {"-hide_banner",
                  "-v",
                  "error",
                  "-y",
                  "-ss",
                  thumb_start_text(seconds),
                  "-i",
                  path_to_utf8(video),
                  "-frames:v",
                  "1",
                  "-vf",
                  "scale=480:-2",
                  "-q:v",
                  "5",
                  path_to_utf8(temp)};
  options.out = core::OutputMode::Discard;
  options.err = core::OutputMode::Discard;
  auto run = core::run_capture(options, std::chrono::minutes(1));
  bool ok =
      run && !run->timed_out && run->exit_code == 0 && std::filesystem::is_regular_file(temp, ec);
  if (ok) {
    std::filesystem::rename(temp, cache, ec);
    ok = !ec;
  }
  if (!ok) std::filesystem::remove(temp, ec);
  return ok && std::filesystem::is_regular_file(cache, ec);
}

}  // namespace tlv::http
