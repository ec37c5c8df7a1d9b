// A song's strongest moment ("drop"): ffmpeg decodes at most ten minutes to
// mono samples once, the result is kept beside the song.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include "base/files.h"
#include "base/log.h"
#include "base/json_read.h"
#include "base/music_files.h"
#include "director/internal.h"
#include "ffmpeg/bounded.h"

namespace tlv::director {
namespace {

constexpr std::size_t kWindow = 400;  // 0.1 s at 4000 samples per second
constexpr std::size_t kSpan = 30;     // three seconds of windows
constexpr double kRate = 4000;
constexpr std::chrono::milliseconds kDecodeLimit = std::chrono::minutes(10);

std::vector<float> samples_from(std::string_view bytes) {
  std::vector<float> samples(bytes.size() / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + i * 4, 4);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    samples[i] = std::bit_cast<float>(word);
  }
  return samples;
}

// Decoded mono samples (none at all for a file ffmpeg cannot decode), or
// none when ffmpeg is missing, cannot start or is stopped for taking too long.
std::optional<std::vector<float>> decode(const std::filesystem::path& song) {
  Result<ffmpeg::ShortOutput> run = ffmpeg::short_run(
      ffmpeg::Tool::ffmpeg,
      {"-hide_banner", "-v", "error", "-i", path_to_utf8(song), "-t", "600", "-vn", "-ac", "1",
       "-ar", "4000", "-f", "f32le", "-"},
      true, kDecodeLimit, {});
  if (!run) return std::nullopt;
  return samples_from(run->out);
}

}  // namespace

double energy_drop(std::span<const float> samples) {
  std::vector<double> rms;
  for (std::size_t at = 0; at < samples.size(); at += kWindow) {
    const std::size_t n = std::min(kWindow, samples.size() - at);
    double sum = 0;
    for (std::size_t i = at; i < at + n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    rms.push_back(std::sqrt(sum / static_cast<double>(n)));
  }
  const std::size_t windows = rms.size();
  if (windows < 62) return 0;
  // Three-second averages s[i] for i = 0 .. windows - 31.
  std::vector<double> mean(windows - kSpan);
  for (std::size_t i = 0; i < mean.size(); ++i) {
    double sum = 0;
    for (std::size_t k = i; k < i + kSpan; ++k) sum += rms[k];
    mean[i] = sum / static_cast<double>(kSpan);
  }
  double top = std::max(*std::ranges::max_element(mean), 0.0);
  top = std::max(top, 0.000000001);
  std::optional<std::size_t> best;
  double best_score = 0;
  for (std::size_t i = kSpan; i < mean.size(); ++i) {
    if (!(mean[i] >= 0.75 * top)) continue;
    // Loud now, and loud against the three seconds before.
    const double score = (mean[i] / top) * (mean[i] - 0.7 * mean[i - kSpan]);
    if (!best || score > best_score) {
      best = i;
      best_score = score;
    }
  }
  return best ? static_cast<double>(*best) * 0.1 : 0.0;
}

SongEnergy song_energy_get(const music::SongRecord& song) {
  const std::filesystem::path side = song_sidecar_path(song.path, "energia");
  if (std::optional<Json> cached = json_read_file(side, kCapDocument); cached && cached->is_object()) {
    auto drop = json_number(json_member(*cached, "drop"));
    auto dur = json_number(json_member(*cached, "dur"));
    if (drop && dur) return {*drop, *dur};
  }
  const std::optional<std::vector<float>> samples = decode(song.path);
  // Without a measurement nothing is kept: the next plan with a working
  // ffmpeg measures again. A song ffmpeg cannot decode is kept as 0 s long,
  // so it is not decoded again on every plan.
  if (!samples) return {0, 0, false};
  SongEnergy energy;
  energy.dur = static_cast<double>(samples->size()) / kRate;
  energy.drop = samples->empty() ? 0 : energy_drop(*samples);
  Json side_value = Json::object();
  side_value["drop"] = energy.drop;
  side_value["dur"] = energy.dur;
  write_told("la energía de las canciones", json_write_atomic(side, side_value));
  return energy;
}

}  // namespace tlv::director
