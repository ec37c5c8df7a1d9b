#pragma once
// What a render plays: stretches of the clip at their speeds and the songs
// laid over the finished video. The edit module plans them; the render only
// reads them.
#include <filesystem>
#include <utility>
#include <vector>

namespace tlv::ffmpeg {

// One stretch of the clip's time line played at one speed (below 0.999 is
// slow motion); ends rounded to milliseconds.
struct RenderSegment {
  double a = 0;
  double b = 0;
  double velocidad = 1.0;
};

// One song placed on a render; `partes` are windows of the finished video.
struct MusicTrack {
  std::filesystem::path archivo;
  std::vector<std::pair<double, double>> partes;
  double desde = 0;
  double vol = 1;
  bool fundido = false;
};

}  // namespace tlv::ffmpeg
