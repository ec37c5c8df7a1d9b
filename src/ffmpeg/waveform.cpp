// A picture of one audio stream, drawn by ffmpeg into a temporary file and
// then renamed over the target.
#include <cmath>
#include <cstdio>
#include <system_error>

#include "base/files.h"
#include "base/sweep.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/sound_clock.h"
#include "os/entry_kind.h"

namespace fs = std::filesystem;

namespace tlv::ffmpeg {
namespace {
constexpr std::chrono::milliseconds kWaveformLimit = std::chrono::minutes(5);
}

bool waveform_png(const fs::path& input, std::uint32_t stream, std::string_view colour,
                  const fs::path& output, std::optional<double> seconds) {
  if (!ffmpeg_path()) return false;
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  // A name of its own (two requests for one picture may meet) that a start
  // removes when a crash or a full disk left it.
  const fs::path temporary = render_temporary_path(output);
  // The picture is drawn from the first sample it is given to the last:
  // placed first, then held to the track's length by time.
  std::string filter = "[0:a:" + std::to_string(stream) + "]" + kOnThePicturesClock + ",";
  if (seconds && std::isfinite(*seconds) && *seconds > 0) {
    char length[32];
    std::snprintf(length, sizeof length, "%.3f", *seconds);
    filter += std::string("apad=whole_dur=") + length + ",atrim=end=" + length + ",";
  }
  filter += "aformat=channel_layouts=mono,compand=gain=4,showwavespic=s=1800x90:colors=" +
            std::string(colour) + ":scale=sqrt";
  auto run = short_run(Tool::ffmpeg,
                       {"-hide_banner", "-v", "error", "-y", "-i", path_to_utf8(input),
                        "-filter_complex", filter, "-frames:v", "1", path_to_utf8(temporary)},
                       false, kWaveformLimit, {});
  // A failed run leaves nothing: ffmpeg may have begun the picture.
  const auto dropped = [&] {
    fs::remove(temporary, ec);
    return false;
  };
  if (!run || run->exit_code != 0) return dropped();
  if (!fs::is_regular_file(temporary, ec)) return dropped();
  fs::rename(temporary, output, ec);
  if (ec) {
    // Some systems refuse to rename over an existing file: an older picture
    // of this cache goes first. Anything else at its name (a folder of the
    // user's) stays, and the picture is not kept.
    if (os::entry_kind(output) != os::EntryKind::file) return dropped();
    fs::remove(output, ec);
    fs::rename(temporary, output, ec);
    if (ec) return dropped();
  }
  return true;
}

}  // namespace tlv::ffmpeg
