#pragma once
// Downloading RIFE (rife-ncnn-vulkan), the frame interpolation that renders
// AI slow motion, with its one model "rife-v4.6" into the RIFE folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "ffmpeg/download.h"
#include "jobs/jobs.h"

namespace tlv::rife {

inline constexpr std::string_view kRifeSource =
    "https://github.com/nihui/rife-ncnn-vulkan/releases/download/20221029/"
    "rife-ncnn-vulkan-20221029-windows.zip";
inline constexpr std::string_view kRifeModel = "rife-v4.6";
// Progress is measured against this estimate in MiB.
inline constexpr std::uint64_t kRifeEstimateMb = 412;
// A reply of this size or less is not the release archive.
inline constexpr std::uint64_t kRifeMinBytes = 104'857'600;

// The body sink: writes, then shows "Descargando RIFE: m de ~412 MB".
bool rife_download_sink(ffmpeg::DownloadContext& context, std::string_view chunk);

// The job of kind "rife". Success carries the installed program's path.
jobs::JobOutcome rife_download_job(const std::string& key);

// The first file called rife-ncnn-vulkan (ASCII case ignored) in the tree.
std::optional<std::filesystem::path> rife_exe_find(const std::filesystem::path& folder);

// Whether the download may replace `folder`: it is missing, an empty folder
// or a folder that already holds the RIFE program. Anything else was not
// made by this download and is left alone.
Status rife_target_replaceable(const std::filesystem::path& folder);

}  // namespace tlv::rife
