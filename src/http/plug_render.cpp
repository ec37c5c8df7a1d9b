// Video rendering, as the routes reach it.
#include "clips/clips.h"
#include "export/outputs.h"
#include "ffmpeg/ffmpeg.h"
#include "http/plugs.h"

namespace tlv::http::plug {

// Passes rendering questions and work on to the ffmpeg, clips and exportjob modules. Both tool
// paths are optional, so a caller has to handle a missing program.
std::optional<std::filesystem::path> ffmpeg_path() { return ffmpeg::ffmpeg_path(); }
std::optional<std::filesystem::path> rife_path() { return ffmpeg::rife_path(); }
bool nvenc_available() { return ffmpeg::nvenc_available(); }

SlowMotion slow_motion_defaults() {
  auto s = clips::slow_motion_defaults();
  // Filled by position: the order must stay that of velocidad, antes and despues in SlowMotion.
  return SlowMotion{s.velocidad_lenta, s.segundos_antes, s.segundos_despues};
}

bool waveform_png(const std::filesystem::path& input, std::uint32_t stream,
                  const std::string& colour, const std::filesystem::path& output) {
  return ffmpeg::waveform_png(input, stream, colour, output);
}

Json exported_list() { return exportjob::exported_list(); }

}  // namespace tlv::http::plug
