// The ffmpeg download job: the archive from the first source that delivers
// it, unpacked in the download folder, ffmpeg and ffprobe with the build's
// licence and readme installed into tools/ffmpeg.
#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "common/ascii.h"
#include "ffmpeg/download.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/run.h"
#include "net/net.h"
#include "os/entry_kind.h"
#include "os/folder_list.h"

namespace fs = std::filesystem;

namespace tlv::ffmpeg {
namespace {

constexpr double kDownloadShare = 85;
constexpr double kMiB = 1'048'576;

// The entry of `folder` (not below it) called `name`, ASCII case ignored;
// the exact name when there is none, so that moving it reports the system's
// text.
fs::path entry_ci(const fs::path& folder, std::string_view name) {
  if (const auto listed = os::folder_list(folder)) {
    for (const os::FolderEntry& entry : *listed) {
      if (ascii_iequals(path_to_utf8(entry.path.filename()), name)) return entry.path;
    }
  }
  return folder / path_from_utf8(name);
}

jobs::JobOutcome failure(std::string text) { return jobs::JobOutcome::failure(std::move(text)); }

std::string with_detail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace

std::string url_host(std::string_view url) {
  std::size_t first = url.find('/');
  if (first == std::string_view::npos) return {};
  std::size_t second = url.find('/', first + 1);
  if (second == std::string_view::npos) return {};
  std::string_view rest = url.substr(second + 1);
  return std::string(rest.substr(0, rest.find('/')));
}

bool ffmpeg_download_sink(DownloadContext& context, std::string_view chunk) {
  if (!download_write(context, chunk)) return false;
  context.received += chunk.size();
  if (context.expected == 0) context.expected = kFfmpegExpectedBytes;
  const auto megabytes = static_cast<std::uint64_t>(std::floor(context.received / kMiB));
  const double pct = std::min(static_cast<double>(context.received) /
                                  static_cast<double>(context.expected) * kDownloadShare,
                              kDownloadShare);
  jobs::job_progress(context.key, "Descargando ffmpeg: " + std::to_string(megabytes) + " MB", pct);
  return true;
}

jobs::JobOutcome ffmpeg_download_job(const std::string& key) {
  const fs::path tools = exe_dir() / "tools";
  const fs::path install = tools / "ffmpeg";
  DownloadFrame frame{key};
  if (Status opened = download_frame_open(frame, tools / "descarga"); !opened) {
    return failure(opened.error());
  }
  const fs::path& download = frame.download;
  const fs::path archive = download / "ffmpeg.zip";

  std::string last_error;
  bool downloaded = false;
  for (std::string_view url : kFfmpegSources) {
    // A cancel stops the transfer under way; the next source is not tried.
    if (jobs::job_cancel_requested(key)) break;
    jobs::job_progress(key, "Descargando de " + url_host(url), 1);
    if (Status opened = archive_open(frame.context, archive); !opened) {
      return failure(opened.error());
    }
    auto reply = archive_fetch(frame.context, url, ffmpeg_download_sink);
    if (!reply) {
      last_error = reply.error();
    } else if (reply->status == 200 && frame.context.received > kFfmpegMinBytes) {
      downloaded = true;
      break;
    } else {
      last_error = "respuesta " + std::to_string(reply->status);
    }
  }
  if (jobs::job_cancel_requested(key)) return failure(std::string(kCancelled));
  if (!downloaded) return failure("no se pudo descargar ffmpeg (" + last_error + ")");

  jobs::job_progress(key, "Descomprimiendo", 88);
  if (auto unpacked = unpack_zip(download, "ffmpeg.zip"); !unpacked) {
    return failure(with_detail("no se pudo descomprimir ffmpeg", unpacked.error()));
  }
  const std::string ffmpeg_name = program_file_name("ffmpeg");
  const std::string ffprobe_name = program_file_name("ffprobe");
  auto found = file_find_ci(download, ffmpeg_name);
  if (!found) return failure("el .zip no trae " + ffmpeg_name);
  const fs::path source = found->parent_path();

  // The new pair is put together beside the install and swapped in whole:
  // until then the working ffmpeg and ffprobe stay untouched.
  if (Status staging = download_frame_stage(frame, install); !staging) {
    return failure(staging.error());
  }
  const fs::path& staged = frame.staged;
  std::error_code ec;
  fs::rename(*found, staged / path_from_utf8(ffmpeg_name), ec);
  if (ec) return failure("ffmpeg: " + ec.message());
  const fs::path ffprobe = entry_ci(source, ffprobe_name);
  // A link or a folder of that name is no ffprobe of the archive's own.
  if (const os::EntryKind kind = os::entry_kind(ffprobe);
      kind != os::EntryKind::missing && kind != os::EntryKind::file) {
    return failure("el .zip no trae " + ffprobe_name);
  }
  fs::rename(ffprobe, staged / path_from_utf8(ffprobe_name), ec);
  if (ec) return failure("ffprobe: " + ec.message());
  for (std::string_view name : {"LICENSE", "LICENSE.txt", "README.txt"}) {
    if (auto file = file_find_ci(download, name)) {
      fs::copy_file(*file, staged / path_from_utf8(name), fs::copy_options::overwrite_existing, ec);
      ec.clear();
    }
  }
  if (auto replaced = replace_folder(staged, install); !replaced) return failure(replaced.error());

  log_line("[FFMPEG] descargado en tools\\ffmpeg");
  return jobs::JobOutcome::success(path_to_utf8(install / path_from_utf8(ffmpeg_name)));
}

}  // namespace tlv::ffmpeg
