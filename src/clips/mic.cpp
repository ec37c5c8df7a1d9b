// Where a clip's microphone sound is: mixed in, a separate file beside the
// clip, a separate stream of the clip, or unknown.
#include <algorithm>
#include <limits>
#include <system_error>

#include "common/file_name.h"
#include "base/files.h"
#include "clips/clips.h"

namespace fs = std::filesystem;

namespace tlv::clips {
namespace {

bool is_regular(const fs::path& path) {
  if (!file_may_exist(path)) return false;
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

}  // namespace

MicSource clip_mic_source(const ClipRecord& clip) {
  const Json& audio = clip.audio;
  double desfase = json_number(json_member(audio, "desfase_microfono")).value_or(0.0);
  desfase = std::clamp(desfase, -10.0, 10.0);
  const std::string* mode = json_text(json_member(audio, "microfono"));
  fs::path folder = clip.path.parent_path();
  if (mode != nullptr && *mode == "integrado") return {"integrado", std::nullopt};
  if (mode != nullptr && *mode == "no") return {"no", std::nullopt};
  if (mode != nullptr && *mode == "separado") {
    const std::string* file = json_text(json_member(audio, "archivo_microfono"));
    // An empty name is a missing file; a name that would leave the folder
    // is ignored like an absent one.
    if (file != nullptr && (file->empty() || name_stays_in_folder(*file))) {
      fs::path path = folder / path_from_utf8(*file);
      if (!file->empty() && is_regular(path))
        return {"separado", MicTrack{path, std::nullopt, desfase}};
      return {"falta", std::nullopt};
    }
    // A stream number beyond what a stream index can hold names no stream.
    auto stream = json_int(json_member(audio, "pista_microfono"));
    if (stream && *stream >= 0 && *stream <= std::numeric_limits<std::uint32_t>::max()) {
      return {"separado", MicTrack{std::nullopt, static_cast<std::uint32_t>(*stream), desfase}};
    }
  }
  std::string stem = path_to_utf8(clip.path.stem());
  for (const char* extension : {"m4a", "wav", "aac", "opus", "mp3"}) {
    fs::path candidate = folder / path_from_utf8(stem + "_mic." + extension);
    if (is_regular(candidate)) return {"separado", MicTrack{candidate, std::nullopt, desfase}};
  }
  std::string setting = recorder_mic_setting();
  if (setting == "sí" || setting == "si") return {"integrado", std::nullopt};
  if (setting == "no") return {"no", std::nullopt};
  return {"desconocido", std::nullopt};
}

}  // namespace tlv::clips
