// Song durations measured by ffprobe.
#include <charconv>
#include <string>

#include "base/files.h"
#include "base/unicode.h"
#include "ffmpeg/ffmpeg.h"
#include "musica/internal.h"
#include "win/process.h"

namespace tlv::musica {

double audio_duration(const std::filesystem::path& path) {
  const std::optional<std::filesystem::path> ffprobe = ffmpeg::ffprobe_path();
  if (!ffprobe) return 0;
  core::SpawnOptions options;
  options.program = *ffprobe;
  // These options make ffprobe print the bare number, with no section wrapper or key name, so the
  // output can be parsed as it is.
  options.args = {"-v",
                  "error",
                  "-show_entries",
                  "format=duration",
                  "-of",
                  "default=nw=1:nk=1",
                  path_to_utf8(path)};
  options.err = core::OutputMode::Discard;
  const Result<core::RunOutput> run = core::run_capture(std::move(options), std::nullopt);
  if (!run) return 0;
  const std::string_view text = unicode::trim(run->out);
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole trimmed output must be one number: "183.4" is accepted, while "N/A", empty output or
  // a number with text after it gives 0.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return seconds;
}

}  // namespace tlv::musica
