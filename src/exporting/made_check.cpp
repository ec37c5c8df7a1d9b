// A render or join counts as made only when its file reads back as a video
// of about the planned length: ffmpeg can end with 0 after a write that
// failed (a full disk), leaving a file without its index.
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "exporting/exporting.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/mp4_header.h"
#include "ffmpeg/run.h"

namespace tlv::exporting {
namespace fs = std::filesystem;

namespace {

// What ffmpeg writes when a write fails for want of room.
constexpr std::string_view kNoSpace = "No space left on device";
// Less room than this beside a video that came out broken: the disk ran full.
constexpr std::uintmax_t kNearlyFull = 1u << 20;

std::string seconds_text(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  return buffer;
}

bool log_says_no_space(const fs::path& work_folder) {
  auto log = read_file_bytes(work_folder / "ffmpeg.log");
  return log && log->find(kNoSpace) != std::string::npos;
}

bool nearly_full(const fs::path& folder) {
  std::error_code ec;
  const fs::space_info room = fs::space(folder, ec);
  return !ec && room.available < kNearlyFull;
}

std::string disk_full_text(const fs::path& folder) {
  return "No hay espacio libre en el disco de " + path_to_utf8(folder) + ": el video no se guardó";
}

Status disk_full(const fs::path& video) { return fail(disk_full_text(video.parent_path())); }

// Empty when the file is a whole video of about `planned` seconds; else
// what is wrong with it.
std::string video_fault(const fs::path& video, double planned) {
  if (!ffmpeg::mp4_file_whole(video)) return "no se puede leer";
  auto info = ffmpeg::media_probe(video, ffmpeg::kProbeLimit, {});
  if (!info) return "no se puede leer";
  const double slack = std::max(0.5, 0.05 * planned);
  if (std::isfinite(planned) && planned > 0 && !(info->duration >= planned - slack)) {
    return "dura " + seconds_text(info->duration) + " s de " + seconds_text(planned) + " s";
  }
  return {};
}

}  // namespace

std::string folder_fault_text(const fs::path& folder) {
  if (nearly_full(folder)) return disk_full_text(folder);
  return "No se puede guardar en la carpeta " + path_to_utf8(folder) +
         ": es de solo lectura o no hay permiso para escribir en ella";
}

Status video_made_check(const fs::path& video, double planned, const fs::path& work_folder,
                        Status made) {
  if (!made) {
    if (made.error() != ffmpeg::kCancelled && log_says_no_space(work_folder)) {
      return disk_full(video);
    }
    return made;
  }
  const std::string fault = video_fault(video, planned);
  if (fault.empty()) return made;
  log_line("[EXPORTAR] el video salió incompleto: " + path_to_utf8(video) + " (" + fault + ")");
  if (log_says_no_space(work_folder) || nearly_full(video.parent_path())) return disk_full(video);
  return fail("El video salió incompleto (" + fault + ")");
}

}  // namespace tlv::exporting
