#pragma once
// On-demand thumbnails with ffmpeg into the "miniaturas" cache.
#include <filesystem>

namespace tlv::http {

// Renders one frame at `seconds` into `cache`: ffmpeg writes a temporary
// file beside it, which replaces the cache file only when the run
// succeeded, so no reader ever sees a half-written picture. ffmpeg gets no
// standard input and at most the frame grab's time limit.
bool render_thumbnail(const std::filesystem::path& video, double seconds,
                      const std::filesystem::path& cache);

}  // namespace tlv::http
