// The RIFE download job: the Windows release archive, unpacked in its own
// download folder; the program, its libraries, licence and readme files and
// the model "rife-v4.6" installed into the RIFE folder, nothing else.
#include <algorithm>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "common/ascii.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/run.h"
#include "net/net.h"
#include "os/entry_kind.h"
#include "os/folder_list.h"
#include "rife/rife.h"
#include "os/system.h"

namespace fs = std::filesystem;

namespace tlv::rife {
namespace {

constexpr double kDownloadShare = 85;
constexpr std::uint64_t kMiB = 1'048'576;

jobs::JobOutcome failure(std::string text) { return jobs::JobOutcome::failure(std::move(text)); }

std::string program_name() { return ffmpeg::program_file_name("rife-ncnn-vulkan"); }

// Whether a file of the source folder goes into the RIFE folder.
bool installed_file(std::string_view lower_name) {
  return lower_name == unicode::to_lower(program_name()) || lower_name.ends_with(".dll") ||
         lower_name.starts_with("license") || lower_name.starts_with("readme");
}

// The name a file is installed under: its own. Only the program itself gets
// the exact name the locator asks for where file names are case-sensitive.
fs::path installed_name(const fs::path& listed, std::string_view lower_name) {
#ifdef _WIN32
  (void)lower_name;
  return listed;
#else
  if (lower_name == unicode::to_lower(program_name())) return path_from_utf8(program_name());
  return listed;
#endif
}

// A file of the archive's own, not a link: a link could name any program or
// file of the machine.
bool is_regular(const fs::path& path) { return os::entry_kind(path) == os::EntryKind::file; }

// The program and model files move into the staged folder; the error is
// the job's text.
Status fill_staged(const fs::path& source, const fs::path& staged) {
  std::error_code ec;
  const auto files = os::folder_list(source);
  if (!files) return fail(files.error());
  for (const os::FolderEntry& entry : *files) {
    if (entry.kind != os::EntryKind::file) continue;
    const fs::path listed = entry.path.filename();
    const std::string lower = unicode::to_lower(path_to_utf8(listed));
    if (!installed_file(lower)) continue;
    fs::rename(entry.path, staged / installed_name(listed, lower), ec);
    if (ec) return fail(lower + ": " + ec.message());
  }
  const auto models = os::folder_list(source / path_from_utf8(kRifeModel));
  if (!models) return fail(models.error());
  for (const os::FolderEntry& entry : *models) {
    if (entry.kind != os::EntryKind::file) continue;
    fs::rename(entry.path, staged / path_from_utf8(kRifeModel) / entry.path.filename(), ec);
    if (ec) return fail(ec.message());
  }
  return {};
}

}  // namespace

std::optional<fs::path> rife_exe_find(const fs::path& folder) {
  return ffmpeg::file_find_ci(folder, program_name());
}

Status rife_target_replaceable(const fs::path& folder) {
  const os::EntryKind kind = os::entry_kind(folder);
  if (kind == os::EntryKind::missing) return {};
  if (kind == os::EntryKind::folder) {
    if (const auto listed = os::folder_list(folder)) {
      if (listed->empty()) return {};
      for (const os::FolderEntry& entry : *listed) {
        if (ascii_iequals(path_to_utf8(entry.path.filename()), program_name()) &&
            ffmpeg::is_existing_file(entry.path)) {
          return {};
        }
      }
    }
  }
  return fail("la carpeta de RIFE (" + path_to_utf8(folder) +
              ") no está vacía y no tiene RIFE: no se reemplaza; revisa TLV_RIFE");
}

bool rife_download_sink(ffmpeg::DownloadContext& context, std::string_view chunk) {
  if (!ffmpeg::download_write(context, chunk)) return false;
  context.received += chunk.size();
  const std::uint64_t megabytes = context.received / kMiB;
  const double pct = std::min(static_cast<double>(megabytes) /
                                  static_cast<double>(kRifeEstimateMb) * kDownloadShare,
                              kDownloadShare);
  jobs::job_progress(context.key,
                     "Descargando RIFE: " + std::to_string(megabytes) + " de ~" +
                         std::to_string(kRifeEstimateMb) + " MB",
                     pct);
  return true;
}

jobs::JobOutcome rife_download_job(const std::string& key) {
  const fs::path tools = exe_dir() / "tools";
  const fs::path download = tools / "descarga_rife";
  const fs::path archive = download / "rife.zip";
  // A folder named by TLV_RIFE may be anything of the user's: it is only
  // replaced when it is empty or already an install of RIFE.
  const bool chosen_folder = os::env_get("TLV_RIFE").has_value();
  if (chosen_folder) {
    if (auto usable = rife_target_replaceable(ffmpeg::rife_folder()); !usable) {
      return failure(usable.error());
    }
  }
  ffmpeg::DownloadFrame frame{key};
  if (Status opened = ffmpeg::download_frame_open(frame, download); !opened) {
    return failure(opened.error());
  }

  jobs::job_progress(key, "Descargando RIFE de " + ffmpeg::url_host(kRifeSource), 1);
  if (Status opened = ffmpeg::archive_open(frame.context, archive); !opened) {
    return failure(opened.error());
  }
  auto reply = ffmpeg::archive_fetch(frame.context, kRifeSource, rife_download_sink);
  if (jobs::job_cancel_requested(key)) return failure(std::string(ffmpeg::kCancelled));
  if (!reply) return failure("no se pudo descargar RIFE (" + reply.error() + ")");
  if (reply->status != 200 || frame.context.received <= kRifeMinBytes) {
    return failure("no se pudo descargar RIFE (respuesta " + std::to_string(reply->status) + ")");
  }

  jobs::job_progress(key, "Descomprimiendo", 88);
  const fs::path target = ffmpeg::rife_folder();
  if (auto unpacked = ffmpeg::unpack_zip(download, "rife.zip"); !unpacked) {
    std::string text = "no se pudo descomprimir RIFE";
    if (!unpacked.error().empty()) text += " (" + unpacked.error() + ")";
    return failure(text);
  }
  std::error_code ec;
  fs::remove(archive, ec);
  auto found = rife_exe_find(download);
  if (!found) return failure("el .zip no trae " + program_name());
  const fs::path source = found->parent_path();
  if (os::entry_kind(source / path_from_utf8(kRifeModel)) != os::EntryKind::folder ||
      !is_regular(source / path_from_utf8(kRifeModel) / "flownet.bin")) {
    return failure("el .zip no trae el modelo " + std::string(kRifeModel));
  }

  // The new install is put together beside the RIFE folder and swapped in
  // whole, so a failure leaves the working RIFE as it was.
  if (chosen_folder) {
    if (auto usable = rife_target_replaceable(target); !usable) return failure(usable.error());
  }
  if (Status staging = ffmpeg::download_frame_stage(frame, target, kRifeModel); !staging) {
    return failure(staging.error());
  }
  if (auto filled = fill_staged(source, frame.staged); !filled) return failure(filled.error());
  if (auto replaced = ffmpeg::replace_folder(frame.staged, target); !replaced) {
    return failure(replaced.error());
  }

  jobs::job_progress(key, "Listo", 99);
  log_line("[RIFE] descargado en tools\\rife");
  return jobs::JobOutcome::success(
      path_to_utf8(ffmpeg::rife_folder() / path_from_utf8(program_name())));
}

}  // namespace tlv::rife
