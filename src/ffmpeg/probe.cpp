// The media probe: ffprobe's JSON report read into duration, picture size and
// whether there is sound.
#include <charconv>
#include <cmath>
#include <limits>

#include "base/files.h"
#include "common/json.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/mp4_header.h"

namespace tlv::ffmpeg {
namespace {

std::optional<double> seconds_text(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // A negative or non-finite length is no length.
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

std::optional<double> duration_text(const Json& object) { return seconds_text(object, "duration"); }

std::optional<std::uint32_t> dimension(const Json& stream, const char* key) {
  auto it = stream.find(key);
  if (it == stream.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(v);
  } else if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v >= 0 && v <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(v);
    }
  }
  return std::nullopt;
}

// A rate as ffprobe writes it ("60000/1001"); none for "0/0" and the like.
std::optional<double> rate_text(const Json& stream, const char* key) {
  auto it = stream.find(key);
  if (it == stream.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  double num = 0, den = 0;
  auto [a, ea] = std::from_chars(text.data(), text.data() + slash, num);
  auto [b, eb] = std::from_chars(text.data() + slash + 1, text.data() + text.size(), den);
  if (ea != std::errc() || eb != std::errc() || a != text.data() + slash ||
      b != text.data() + text.size() || !(num > 0) || !(den > 0)) {
    return std::nullopt;
  }
  const double rate = num / den;
  if (!std::isfinite(rate) || rate <= 0) return std::nullopt;
  return rate;
}

// A frame's length when the picture's rate is constant: ffprobe's base rate
// and its mean rate agree. A variable rate's longest gap is not in the
// report.
std::optional<double> constant_frame_gap(const Json& video) {
  const std::optional<double> base = rate_text(video, "r_frame_rate");
  const std::optional<double> mean = rate_text(video, "avg_frame_rate");
  if (!base || !mean || std::abs(*base - *mean) > *base * 1e-3) return std::nullopt;
  return 1 / *base;
}

const Json* first_stream(const Json& streams, std::string_view type) {
  for (const Json& stream : streams) {
    if (!stream.is_object()) continue;
    auto it = stream.find("codec_type");
    if (it != stream.end() && it->is_string() && it->get_ref<const std::string&>() == type) {
      return &stream;
    }
  }
  return nullptr;
}

Result<ProbeInfo> info_from_report(const Json& report) {
  const Json* streams = nullptr;
  if (report.is_object()) {
    auto it = report.find("streams");
    if (it != report.end() && it->is_array()) streams = &*it;
  }
  const Json* video = streams ? first_stream(*streams, "video") : nullptr;
  if (video == nullptr) return fail("el clip no tiene video");
  ProbeInfo info;
  // The clip lasts as long as its picture: sound that goes on past the last
  // frame (a recorder that starts it late) has nothing to show with it.
  std::optional<double> duration = report_duration(report);
  if (const std::optional<double> picture = duration_text(*video)) {
    const double end = seconds_text(*video, "start_time").value_or(0.0) + *picture;
    if (!duration || (end > 0 && end < *duration)) duration = end;
  }
  info.duration = duration.value_or(0.0);
  info.width = dimension(*video, "width").value_or(1920);
  info.height = dimension(*video, "height").value_or(1080);
  info.has_audio = first_stream(*streams, "audio") != nullptr;
  info.frame_gap = constant_frame_gap(*video);
  return info;
}

}  // namespace

std::optional<double> report_duration(const Json& report) {
  if (!report.is_object()) return std::nullopt;
  auto format = report.find("format");
  if (format == report.end()) return std::nullopt;
  return duration_text(*format);
}

Result<ProbeInfo> probe_from_json(std::string_view output) {
  std::optional<Json> report = json_parse(output);
  if (!report) return fail("ffprobe no pudo leer el clip");
  return info_from_report(*report);
}

Result<ProbeInfo> media_probe(const std::filesystem::path& path, std::chrono::milliseconds limit,
                              const CancelHook& cancel) {
  // A cancelled job still gets its "cancelled" from the run below.
  if (!(cancel && cancel())) {
    if (std::optional<ProbeInfo> read = mp4_header_probe(path)) return *read;
  }
  auto report = probe_report(path, limit, cancel);
  // A probe that hangs tells as little about the clip as one that fails.
  if (!report && report.error() == kFfprobeTimedOut) return fail("ffprobe no pudo leer el clip");
  if (!report) return fail(report.error());
  return info_from_report(*report);
}

}  // namespace tlv::ffmpeg
