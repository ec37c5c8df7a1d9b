// Video rendering, as the routes reach it. Until the tool locators exist
// ffmpeg and RIFE count as not found.
#include "http/plugs.h"

namespace tlv::http::plug {

std::optional<std::filesystem::path> ffmpeg_path() { return std::nullopt; }
std::optional<std::filesystem::path> rife_path() { return std::nullopt; }
bool nvenc_available() { return false; }
SlowMotion slow_motion_defaults() { return {}; }
bool waveform_png(const std::filesystem::path&, int, const std::string&,
                  const std::filesystem::path&) {
  return false;
}
Json exported_list() { return Json::array(); }

}  // namespace tlv::http::plug
