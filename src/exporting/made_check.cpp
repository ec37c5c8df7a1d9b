// A render or join counts as made only when its file reads back as a video
// of about the planned length: ffmpeg can end with 0 after a write that
// failed (a full disk), leaving a file without its index.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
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
// The system's own words for it on Windows.
constexpr std::string_view kNoSpaceWindows = "not enough space on the disk";

std::string seconds_text(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  return buffer;
}

bool says_no_space(std::string_view text) {
  return text.find(kNoSpace) != std::string_view::npos ||
         text.find(kNoSpaceWindows) != std::string_view::npos;
}

bool log_says_no_space(const fs::path& work_folder) {
  if (work_folder.empty()) return false;
  auto log = read_file_bytes(work_folder / "ffmpeg.log");
  return log && says_no_space(*log);
}

bool nearly_full(const fs::path& folder) { return folder_nearly_full(folder); }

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

std::string disk_full_text(const fs::path& folder) {
  return no_room_text(folder) + ": el video no se guardó";
}

std::string folder_fault_text(const fs::path& folder, os::WriteFault fault,
                              std::string_view system_text) {
  // No room is told as the video's loss; every other cause as any write's.
  if (fault == os::WriteFault::no_room ||
      (fault == os::WriteFault::other && nearly_full(folder))) {
    return disk_full_text(folder);
  }
  return folder_write_text(folder, fault, system_text);
}

std::optional<std::string> work_disk_full(const fs::path& work_folder) {
  if (work_folder.empty() || !nearly_full(work_folder)) return std::nullopt;
  return disk_full_text(data_dir());
}

Status failure_by_disk(const fs::path& output, const fs::path& work_folder, Status made) {
  if (made) return made;
  // Only what a write can have caused: a missing ffmpeg, a cancel or a
  // text that names the disk already stay as they are.
  const std::string& error = made.error();
  // A run that stopped without a word may have had no room for it in its log.
  const bool from_writing = error.starts_with("ffmpeg falló: ") ||
                            error.starts_with(ffmpeg::kStoppedEarly) ||
                            error.starts_with("El video salió incompleto") ||
                            error.starts_with("No se pudo guardar ") || says_no_space(error);
  if (!from_writing) return made;
  // A part inside the work folder is on the data disk.
  const bool on_work_disk = !work_folder.empty() && output.parent_path() == work_folder;
  if (!on_work_disk && nearly_full(output.parent_path())) return disk_full(output);
  if (auto full = work_disk_full(work_folder)) return fail(*full);
  if (says_no_space(made.error()) || log_says_no_space(work_folder)) {
    return fail(on_work_disk ? disk_full_text(data_dir()) : disk_full_text(output.parent_path()));
  }
  return made;
}

Status video_made_check(const fs::path& video, double planned, const fs::path& work_folder,
                        Status made) {
  // Checked while what the run wrote is still there: a failed run on a full
  // disk says so, whatever ffmpeg's exit code.
  if (!made) return failure_by_disk(video, work_folder, std::move(made));
  const std::string fault = video_fault(video, planned);
  if (fault.empty()) return made;
  log_line("[EXPORTAR] el video salió incompleto: " + path_to_utf8(video) + " (" + fault + ")");
  return failure_by_disk(video, work_folder, fail("El video salió incompleto (" + fault + ")"));
}

}  // namespace tlv::exporting
