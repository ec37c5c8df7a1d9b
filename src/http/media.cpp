// Thumbnails, waveforms and media files of the clips, plus the clip list
// order.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>

#include "base/files.h"
#include "base/text.h"
#include "http/routes.h"

namespace tlv::http {

// Turns ids, times and scores into the forms that the media routes and the clip list need. Clip
// ids and times become short keys, with every trailing ".mp4" dropped from an id, so "a.mp4" and
// "a" share one key. A time from a request is checked by thumb_time_param before it is used as a
// number, and rank_summaries orders and numbers a list in place.
std::string clip_file_key(const std::string& id) {
  std::string_view rest = id;
  while (rest.size() >= 4 && rest.substr(rest.size() - 4) == ".mp4") rest.remove_suffix(4);
  return file_slug(rest);
}

std::string thumb_time_key(double seconds) {
  // nearbyint rounds an exact half to the even neighbour in the default mode.
  double key = std::nearbyint(seconds * 10.0);
  if (key == 0.0) key = 0.0;  // no "-0"
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", key);
  return text;
}

// The text is checked by hand because strtod alone would also take leading spaces, hexadecimal,
// "inf" or a number followed by other text.
std::optional<double> thumb_time_param(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  const std::string& s = *value;
  // A plain decimal number: sign, digits, one point, exponent; nothing else.
  std::size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  bool digits = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, digits = true;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
  if (!digits) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t k = j;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
    if (k == j) return std::nullopt;
    i = k;
  }
  if (i != s.size()) return std::nullopt;
  double t = std::strtod(s.c_str(), nullptr);
  if (!std::isfinite(t)) return std::nullopt;  // "1e999" counts as absent
  return t;
}

std::string mic_content_type(const std::string& extension) {
  if (extension == "opus") return "audio/ogg";
  if (extension == "wav") return "audio/wav";
  if (extension == "mp3") return "audio/mpeg";
  if (extension == "aac") return "audio/aac";
  return "audio/mp4";
}

// Highest score first; entries without a usable score go last, and ties keep their earlier order
// because the sort is stable.
void rank_summaries(std::vector<Json>& summaries) {
  auto score = [](const Json& s) -> std::optional<std::int64_t> {
    if (!s.is_object()) return std::nullopt;
    auto it = s.find("puntuacion");
    if (it == s.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
      double v = it->get<double>();
      // A float counts only when it is whole: 87.0 scores 87, 87.5 scores nothing. The bound keeps
      // the cast inside the range of int64.
      if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e18)
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
  };
  std::stable_sort(summaries.begin(), summaries.end(), [&](const Json& a, const Json& b) {
    auto x = score(a), y = score(b);
    if (x && y) return *x > *y;
    return x.has_value() && !y.has_value();
  });
  std::int64_t rank = 1;
  for (auto& s : summaries) {
    if (s.is_object()) s["rank"] = rank;
    // Counted for non-objects too, so a rank is always the position in the list.
    ++rank;
  }
}

}  // namespace tlv::http
