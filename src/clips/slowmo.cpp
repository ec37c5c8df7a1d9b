// The three slow-motion and cut settings with their defaults and limits.
#include <algorithm>
#include <cmath>

#include "base/settings.h"
#include "clips/clips.h"

namespace tlv::clips {
namespace {

double bounded(const Settings& settings, const char* key, double fallback, double low,
               double high) {
  double value = setting_f64(settings, "video", key, fallback);
  // "nan" or "inf" in the file would pass through a clamp unchanged.
  if (!std::isfinite(value)) value = fallback;
  return std::clamp(value, low, high);
}

}  // namespace

SlowMotionSettings slow_motion_defaults() {
  Settings settings = settings_load();
  SlowMotionSettings out;
  out.velocidad_lenta = bounded(settings, "velocidad_lenta", 0.35, kSlowSpeedLow, kSlowSpeedHigh);
  out.segundos_antes = bounded(settings, "segundos_antes", 3.0, kKeptSecondsLow, kKeptSecondsHigh);
  out.segundos_despues = bounded(settings, "segundos_despues", 2.5, kKeptSecondsLow,
                                  kKeptSecondsHigh);
  return out;
}

}  // namespace tlv::clips
