#pragma once
// The one record that tells a render how to look and sound.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg/segments.h"

namespace tlv::ffmpeg {

enum class ExportShape { recorte, difuminado, horizontal };
enum class SlowFrameMode { no, mezcla, optico, ia };

// One visual effect of a director montage part, at `t` seconds of the part.
struct VideoEffect {
  std::string name;  // "zoom", "sacudida", "destello"; others are ignored
  double t = 0;
  bool strong = false;
};

// The player's microphone: a separate file, or an audio stream of the clip.
struct MicTrack {
  std::optional<std::filesystem::path> archivo;
  std::optional<std::uint32_t> pista;
  double desfase = 0;
};

struct ExportOptions {
  std::vector<MusicTrack> music;
  std::vector<VideoEffect> effects;
  std::vector<std::pair<std::size_t, std::filesystem::path>> rife_outputs;
  // Slow segments whose motion interpolation was made before the render, each
  // by its own ffmpeg: segment index and the file with the finished picture.
  std::vector<std::pair<std::size_t, std::filesystem::path>> optical_outputs;
  std::optional<MicTrack> microphone;
  bool audio_on = true;
  bool grave_audio = true;
  bool signature_on = true;
  bool watermark_on = true;
  bool nvenc = false;
  bool game_audio_kept = true;
  bool silent_track = false;
  // Motion interpolation runs one process per slow segment, all at once,
  // before the render; off keeps it inside the render's one graph (only the
  // benchmark compares the two).
  bool optical_apart = true;
  // The index at the front, for a video that is played or uploaded. A part
  // that is only joined into a montage is read whole by the join, so it is
  // written without that second pass over the file.
  bool faststart = true;
  // The sound kept uncompressed (16-bit PCM, in a QuickTime file: name the
  // output ".mov") instead of AAC. For a montage part whose sound the join
  // mixes and encodes again: the montage's sound is then encoded once, and
  // the join reads the parts' sound without decoding it.
  bool sound_pcm = false;
  // Where the export's cover is taken, in seconds of the finished video: the
  // render writes that frame as JPEG (kRenderCoverFile) beside its video
  // output, so no second run has to decode the video again. Absent: none.
  std::optional<double> cover_second;
  // The watermark's animation is the same in every render of one shape: once
  // drawn, it is read back instead of drawn again. `watermark_from` names a
  // file an earlier render wrote (read it); else `watermark_to` names where
  // this render writes the animation it draws. Only a whole animation (a
  // picture of at least its 1.4 s) is read or written.
  std::filesystem::path watermark_from;
  std::filesystem::path watermark_to;
  ExportShape shape = ExportShape::recorte;
  SlowFrameMode slow_mode = SlowFrameMode::ia;
};

}  // namespace tlv::ffmpeg
