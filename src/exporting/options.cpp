/*
 * Builds one export's options from a single load of the settings, matching each stored word
 * exactly, so an unrecognised value picks a default instead of failing.
 */
#include "base/settings.h"
#include "base/text.h"
#include "exporting/exporting.h"

namespace tlv::exporting {
ExportOptions export_options_load(std::string_view format) {
  const Settings settings = settings_load();
  auto get = [&](std::string_view section, std::string_view key) {
    return setting_get(settings, section, key);
  };
  ExportOptions o;
  if (format == "horizontal") {
    o.shape = ExportShape::horizontal;
  } else {
    o.shape = get("video", "formato_vertical") == "difuminado" ? ExportShape::difuminado
                                                               : ExportShape::recorte;
  }
  const std::string slow = get("video", "cuadros_lentos");
  if (slow == "no") {
    o.slow_mode = SlowFrameMode::no;
  } else if (slow == "mezcla") {
    o.slow_mode = SlowFrameMode::mezcla;
  } else if (slow == "optico" || slow == "óptico") {
    o.slow_mode = SlowFrameMode::optico;
  } else {
    // Any other text lands here, so "Mezcla" with a capital gives ia, not mezcla.
    o.slow_mode = SlowFrameMode::ia;
  }
  const std::string encoder = get("video", "codificador");
  if (encoder == "x264") {
    o.nvenc = false;
  } else if (encoder == "nvenc") {
    // Taken without asking whether NVENC is available; if the run then fails, render_clip retries
    // on x264.
    o.nvenc = true;
  } else {
    o.nvenc = ffmpeg::nvenc_available();
  }
  // These three stay on unless the exact opt-out word is stored.
  o.audio_on = get("video", "audio") != "sin_audio";
  o.grave_audio = get("video", "audio_lento") != "normal";
  o.watermark_on = get("video", "marca_animada") != "no";
  // A signature that trims to nothing counts as none.
  o.signature_on = !trim(get("general", "firma")).empty();
  return o;
}

}  // namespace tlv::exporting
