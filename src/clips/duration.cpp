// The length of a clip for the list, the detail and the edit routes:
// recorded, probed (once, kept), or guessed from its kills.
#include <chrono>
#include <cmath>
#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "clips/clips.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"

namespace tlv::clips {
namespace {

namespace fs = std::filesystem;

bool usable(double seconds) { return std::isfinite(seconds) && seconds > 0; }

// The kept lengths measure to the picture's end; those kept before, to the
// file's (its sound's) end, are measured again.
constexpr std::int64_t kLengthCacheVersion = 2;

// What identifies the probed file: its size and modification time.
struct FileStamp {
  std::uintmax_t bytes = 0;
  std::int64_t modified = 0;  // file clock ticks
};

std::optional<FileStamp> file_stamp(const fs::path& path) {
  std::error_code ec;
  FileStamp stamp;
  stamp.bytes = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const fs::file_time_type time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  stamp.modified = static_cast<std::int64_t>(time.time_since_epoch().count());
  return stamp;
}

// The kept probe of the same file: a length, or nullopt inside for a probe
// that failed; none when nothing valid is kept.
std::optional<std::optional<double>> cached_length(const ClipRecord& clip,
                                                   const FileStamp& stamp) {
  const std::optional<Json> cache = json_read_listed(length_cache_path(clip.id), kCapDocument);
  if (!cache || !cache->is_object()) return std::nullopt;
  const std::optional<std::int64_t> bytes = json_int(json_member(*cache, "bytes"));
  const std::optional<std::int64_t> modified = json_int(json_member(*cache, "modificado"));
  const std::optional<std::int64_t> version = json_int(json_member(*cache, "version"));
  if (version != kLengthCacheVersion || !bytes || !modified || *bytes < 0 ||
      static_cast<std::uintmax_t>(*bytes) != stamp.bytes || *modified != stamp.modified) {
    return std::nullopt;
  }
  const Json* seconds = json_member(*cache, "duracion");
  if (seconds != nullptr && seconds->is_null()) return std::optional<double>();
  const std::optional<double> value = json_number(seconds);
  if (!value || !usable(*value)) return std::nullopt;
  return value;
}

// The probed length, kept for the next time; none when the clip cannot be
// probed.
std::optional<double> probed_length(const ClipRecord& clip) {
  const std::optional<FileStamp> stamp = file_stamp(clip.path);
  if (!stamp) return std::nullopt;
  if (auto kept = cached_length(clip, *stamp)) return *kept;
  // Without ffprobe nothing is learnt about the file: nothing is kept.
  if (!ffmpeg::ffprobe_path()) return std::nullopt;
  std::optional<double> length;
  if (auto probe = ffmpeg::media_probe(clip.path, ffmpeg::kProbeLimit, {}); probe && usable(probe->duration)) {
    length = probe->duration;
  }
  Json cache = Json::object();
  cache["version"] = kLengthCacheVersion;
  cache["bytes"] = static_cast<std::uint64_t>(stamp->bytes);
  cache["modificado"] = stamp->modified;
  cache["duracion"] = length ? Json(*length) : Json();
  write_told("la duración de los clips", json_write_atomic(length_cache_path(clip.id), cache));
  return length;
}

}  // namespace

double clip_duration(const ClipRecord& clip) {
  // A length that is not positive would give the cut a window whose end lies
  // before its start; such a value falls through to the next rule.
  if (clip.duracion && usable(*clip.duracion)) return *clip.duracion;
  if (const std::optional<double> probed = probed_length(clip)) return *probed;
  if (!clip.kills.empty()) return clip.kills.back().segundo + 5.0;
  return 15.0;
}

double clip_list_duration(const ClipRecord& clip) { return clip_duration(clip); }

}  // namespace tlv::clips
