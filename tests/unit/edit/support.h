#pragma once
// Clip records and temporary program folders for the edit module's tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../clips/support.h"
#include "clips/clips.h"
#include "common/json.h"

namespace tlv::edit::testing {

namespace fs = std::filesystem;
// A fresh program folder (the data folder lives inside), removed afterwards.
using clips::testing::TempFolder;
using clips::testing::write_text;

inline std::string read_text(const fs::path& path) { return tlv::test::read_bytes(path); }

inline clips::KillRecord kill_at(double t, const char* name = "Rival", const char* source = "mrv") {
  clips::KillRecord k;
  k.segundo = t;
  if (name) k.enemigo = name;
  k.fuente = source;
  return k;
}

// A clip in a folder that holds no video: no flash cache, no microphone.
inline clips::ClipRecord clip_in(const fs::path& folder) {
  clips::ClipRecord clip;
  clip.id = "2026-12-04/Bajas/clip.mp4";
  clip.path = folder / "clips" / "2026-12-04" / "Bajas" / "clip.mp4";
  clip.fecha = "2026-12-04";
  clip.hora = "18:48:33";
  clip.etiqueta = "baja";
  clip.carpeta = "Bajas";
  clip.audio = Json{{"microfono", "integrado"}};
  return clip;
}

inline clips::SlowMotionSettings default_slow() { return {0.35, 3.0, 2.5}; }

}  // namespace tlv::edit::testing
