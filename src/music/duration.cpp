// Song durations measured by ffprobe.
#include "ffmpeg/bounded.h"
#include "music/internal.h"

namespace tlv::music {

AudioLength audio_length(const std::filesystem::path& path) {
  // A probe that hangs is stopped at the limit and, like one that fails,
  // measures nothing: the listing and the upload answer without a length.
  const Result<Json> report = ffmpeg::probe_report(path, ffmpeg::kProbeLimit, {});
  if (!report) return {0, report.error() == ffmpeg::kFfprobeTimedOut};
  return {ffmpeg::report_duration(*report).value_or(0), false};
}

double audio_duration(const std::filesystem::path& path) { return audio_length(path).seconds; }

}  // namespace tlv::music
