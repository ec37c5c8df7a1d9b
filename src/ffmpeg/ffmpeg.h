#pragma once
// Locating ffmpeg, ffprobe and RIFE; probing media; the once-per-run NVENC
// test; waveform pictures.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tlv::ffmpeg {

// The file name of an outside program on this system ("ffmpeg.exe" on Windows).
std::string program_file_name(std::string_view stem);
// The entries of a search path: split at ";" on Windows and ":" elsewhere,
// double quotes removed, empty entries left out.
std::vector<std::filesystem::path> search_path_entries(std::string_view value);
// Exists after following links and is not a folder.
bool is_existing_file(const std::filesystem::path& path);

std::optional<std::filesystem::path> ffmpeg_path();
std::optional<std::filesystem::path> ffprobe_path();
std::filesystem::path rife_folder();
std::optional<std::filesystem::path> rife_path();

struct ProbeInfo {
  // Seconds to the picture's end (its last frame's end): what a plan can
  // show. The file may last longer where its sound goes on past the picture.
  double duration = 0;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  bool has_audio = false;
  // The longest time between two frames of the picture, where the file
  // tells it: a constant rate's frame, or a variable rate's longest gap as
  // its index lists it. None when unknown.
  std::optional<double> frame_gap;
};
// The probe of a clip (see probe_report); fails for a file without video.
Result<ProbeInfo> media_probe(const std::filesystem::path& path, std::chrono::milliseconds limit,
                              const std::function<bool()>& cancel);
// ffprobe's JSON output read into a ProbeInfo (the same error texts).
Result<ProbeInfo> probe_from_json(std::string_view output);

bool nvenc_available();
// Test seam: forgets the stored NVENC answer.
void nvenc_reset_for_tests();

// Draws audio stream `stream` of `input` as a 1800x90 picture in `colour`
// ("0xRRGGBB") into `output`, the sound placed by its timestamps from the
// file's 0 (a late start or a gap drawn as silence where it is). With
// `seconds`, the picture spans exactly that long (a clip's picture), as the
// track it is drawn under does.
bool waveform_png(const std::filesystem::path& input, std::uint32_t stream, std::string_view colour,
                  const std::filesystem::path& output,
                  std::optional<double> seconds = std::nullopt);

}  // namespace tlv::ffmpeg
