// The frames Cloudflare sees of a clip: where they are taken and how one is
// grabbed as a JPEG data URL.
#include <algorithm>
#include <cmath>

#include "ai/ai.h"
#include "ai/internal.h"
#include "base/files.h"
#include "ffmpeg/bounded.h"

namespace tlv::ai {
namespace {

constexpr std::size_t kMaxFrames = 8;
// Kill frames stop this many seconds before the end, as a seek to the very end may find no
// picture.
constexpr double kEndGap = 0.05;
// Times nearer to each other than this would show nearly the same picture, so only the first is
// kept.
constexpr double kClosest = 0.05;
// In bytes: a picture of this size or less is treated as a failed grab.
constexpr std::size_t kSmallestFrame = 500;

}  // namespace

// Without kills the frames are spread over the clip; with kills they gather around them. The
// result is sorted and free of near duplicates, so it can hold fewer than eight times.
std::vector<double> cloudflare_frame_times(const std::vector<clips::KillRecord>& kills,
                                           double duration) {
  std::vector<double> times;
  const double upper = std::max(duration - kEndGap, 0.0);
  if (kills.empty()) {
    for (std::size_t i = 0; i < kMaxFrames; ++i) {
      // Takes the middle of eight equal parts: a clip of 16 seconds gives 1, 3, 5 and so on up to
      // 15.
      times.push_back(duration * (static_cast<double>(i) + 0.5) / kMaxFrames);
    }
  } else {
    const std::size_t n = kills.size();
    // One or two kills get four frames each, more get two. With three kills 8 / 3 gives 2, so six
    // frames; with nine the 0 is raised to 2. The quotient is never 3, so the two offset lists
    // cover every case.
    std::size_t per = n <= kMaxFrames ? kMaxFrames / n : 0;
    per = std::clamp<std::size_t>(per, 2, 4);
    // Seconds relative to the kill, mostly before it, so the pictures show what led up to it.
    static const std::vector<double> kFour = {-1.4, -0.8, -0.3, 0.15};
    static const std::vector<double> kTwo = {-0.5, 0.1};
    const std::vector<double>& offsets = per == 4 ? kFour : kTwo;
    // Keeps the total within eight: with six kills at two frames each, only the first four in the
    // list are used.
    const std::size_t used = std::min(n, kMaxFrames / per);
    for (std::size_t k = 0; k < used; ++k) {
      for (const double o : offsets) {
        // Held inside the clip. A kill at 0.5 with four offsets gives 0, 0, 0.2 and 0.65, and the
        // repeated 0 is dropped below.
        times.push_back(std::min(upper, std::max(0.0, kills[k].segundo + o)));
      }
    }
  }
  std::sort(times.begin(), times.end());
  std::vector<double> kept;
  for (const double t : times) {
    // Compares with the last time kept, not the last one seen, so a run of close times cannot slip
    // through step by step.
    if (kept.empty() || !(t - kept.back() < kClosest)) kept.push_back(t);
  }
  return kept;
}

// Standard base64 with padding: three bytes become four characters, so "Man" gives "TWFu", "Ma"
// gives "TWE=" and "M" gives "TQ==".
std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Through unsigned char, since a plain char may be negative above 127 and would then index
    // outside the alphabet.
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    const auto c = static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[a >> 2];
    out += kAlphabet[((a & 3) << 4) | (b >> 4)];
    out += kAlphabet[((b & 15) << 2) | (c >> 6)];
    out += kAlphabet[c & 63];
  }
  if (i + 1 == bytes.size()) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    out += kAlphabet[a >> 2];
    out += kAlphabet[(a & 3) << 4];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    out += kAlphabet[a >> 2];
    out += kAlphabet[((a & 3) << 4) | (b >> 4)];
    out += kAlphabet[(b & 15) << 2];
    out += '=';
  }
  return out;
}

Result<std::string> frame_grab_data_url(const std::filesystem::path& clip, double seconds,
                                        int width, const std::function<bool()>& cancel) {
  ffmpeg::FrameGrab grab;
  grab.video = clip;
  grab.seconds = seconds;
  // Raised to at least 2 before the conversion, which would turn a negative width into a huge one.
  grab.width = static_cast<std::uint32_t>(std::max(width, 2));
  grab.quality = 5;
  auto picture = ffmpeg::frame_grab_bytes(grab, ffmpeg::kFrameGrabLimit, cancel);
  // The error is passed on as it is: with_cloudflare compares it with the cancelled and timed-out
  // texts to decide whether to go on.
  if (!picture) return fail(picture.error());
  if (picture->size() <= kSmallestFrame) return fail("ffmpeg no pudo sacar el cuadro");
  return "data:image/jpeg;base64," + base64_encode(*picture);
}

}  // namespace tlv::ai
