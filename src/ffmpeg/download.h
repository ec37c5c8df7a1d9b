#pragma once
// Downloading and installing the outside tools (ffmpeg with ffprobe, and the
// pieces the RIFE download shares): the archive written chunk by chunk, the
// zip unpacked by the system's tar or PowerShell after its entry names were
// checked, and the new files installed beside the old ones first, so that a
// failure never leaves a half-replaced install.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "jobs/jobs.h"
#include "net/net.h"

namespace tlv::ffmpeg {

// Where the ffmpeg archive is fetched from, in order.
inline constexpr std::string_view kFfmpegSources[] = {
    "https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-essentials.zip",
    "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/"
    "ffmpeg-master-latest-win64-gpl.zip",
};
// Progress of the ffmpeg download is measured against 110 MiB.
inline constexpr std::uint64_t kFfmpegExpectedBytes = 115'343'360;
// A reply of this size or less is no ffmpeg build.
inline constexpr std::uint64_t kFfmpegMinBytes = 10'485'760;
inline constexpr std::uint32_t kDownloadTimeoutMs = 120'000;

// The archive being written and what the body sink learned about it.
struct DownloadContext {
  std::ofstream archive;
  std::optional<std::string> error;  // a failed write, kept by the sink
  std::string key;                   // the job: its progress and cancel flag
  std::uint64_t received = 0;
  std::uint64_t expected = 0;
};

// What a tool download job owns: the archive's sink and the two folders it
// works in, the download folder (the archive and what it unpacks to) and the
// staged folder (the new install being put together). Both go with all
// they hold whatever way the job ends; the install itself is never touched.
struct DownloadFrame {
  DownloadContext context;
  std::filesystem::path download;  // empty until opened
  std::filesystem::path staged;    // empty until staging began

  explicit DownloadFrame(std::string key) { context.key = std::move(key); }
  DownloadFrame(const DownloadFrame&) = delete;
  DownloadFrame& operator=(const DownloadFrame&) = delete;
  ~DownloadFrame();
};

// Empties and makes the download folder; the error is the system's text.
Status download_frame_open(DownloadFrame& frame, const std::filesystem::path& download);
// Empties and makes the staged folder of `target` (staging_folder) with the
// folder `inner` below it when given; the error is the system's text.
Status download_frame_stage(DownloadFrame& frame, const std::filesystem::path& target,
                            std::string_view inner = {});

// Opens the archive file afresh and zeroes what the sink counted; the error
// is the system's text.
Status archive_open(DownloadContext& context, const std::filesystem::path& archive);
// One GET of `url` into the open archive through `sink`, then closes it. A
// failed request answers the write error the sink kept, if any, else the
// request's own text.
net::HttpReply archive_fetch(
    DownloadContext& context, std::string_view url,
    const std::function<bool(DownloadContext&, std::string_view)>& sink);

// Writes one chunk of the archive; false (with the error kept) when the
// write failed or the job was asked to cancel.
bool download_write(DownloadContext& context, std::string_view chunk);

// The body sink of the ffmpeg download: writes, then shows megabytes and a
// percentage of up to 85 against the expected size.
bool ffmpeg_download_sink(DownloadContext& context, std::string_view chunk);

// The job of kind "ffmpeg": downloads and installs ffmpeg and ffprobe into
// tools/ffmpeg. Success carries the installed ffmpeg's path.
jobs::JobOutcome ffmpeg_download_job(const std::string& key);

// The host part of an address: between the second and the third "/".
std::string url_host(std::string_view url);

// The first file called `name` (ASCII letters without regard to case) in the
// tree below `folder`, depth first in listing order; only regular files
// match, never a folder or a link.
std::optional<std::filesystem::path> file_find_ci(const std::filesystem::path& folder,
                                                  std::string_view name);

// The entry names of a zip archive, from its central directory; an entry
// whose local header or Unicode Path field (in either header) names it
// otherwise refuses the archive.
Result<std::vector<std::string>> zip_entry_names(const std::filesystem::path& archive);
// An entry that would land outside the folder it is unpacked into: an
// absolute path, a drive letter or a ".." step ("/" and "\" both separate).
bool is_unsafe_entry_name(std::string_view name);

// The PowerShell command that unpacks `archive` into `destination`.
std::string expand_archive_command(const std::filesystem::path& archive,
                                   const std::filesystem::path& destination);

// Unpacks `archive_name` (a zip in `folder`) into `folder`: its entries are
// checked first, then the system's tar unpacks it, or PowerShell's
// Expand-Archive when tar fails. The error is a detail for the caller's own
// text: empty when neither program unpacked the archive.
Status unpack_zip(const std::filesystem::path& folder, std::string_view archive_name);

// Puts the finished folder `staged` in the place of `target` by renames; the
// old `target` stays in place when any rename fails. The error is the
// system's text.
Status replace_folder(const std::filesystem::path& staged, const std::filesystem::path& target);
// The sibling folder where the new install of `target` is put together.
std::filesystem::path staging_folder(const std::filesystem::path& target);

}  // namespace tlv::ffmpeg
