// GET "/api/estado": the application status, computed afresh each time.
#include <cstdio>
#include <system_error>

#include "ai/ai.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/settings.h"
#include "base/text.h"
#include "common/ascii.h"
#include "common/identity.h"
#include "ffmpeg/ffmpeg.h"
#include "http/routes.h"
#include "jobs/jobs.h"
#include "os/system.h"

namespace tlv::http {

namespace {

Json path_or_null(const std::optional<std::filesystem::path>& path) {
  if (!path) return nullptr;
  return path_to_utf8(*path);
}

}  // namespace

Json status_json() {
  auto clips = clips_folder();
  Settings settings = settings_load();
  auto sibling = sibling_folder();

  Json status = Json::object();
  status["version"] = kAppVersion;
  status["ffmpeg"] = path_or_null(ffmpeg::ffmpeg_path());
  // Job keys, with the same text as kFfmpegKey and kRifeKey in routes.h; they have to change
  // together, or the flag would ask for a job under another name.
  status["ffmpeg_descargando"] = jobs::job_is_running("ffmpeg");
  status["rife"] = path_or_null(ffmpeg::rife_path());
  status["rife_descargando"] = jobs::job_is_running("rife");
  bool nvenc = false;
  // The encoder is asked about only when ffmpeg is present and the settings do not force "x264";
  // false can therefore also mean that nobody asked.
  if (ffmpeg::ffmpeg_path() && setting_get(settings, "video", "codificador") != "x264")
    nvenc = ffmpeg::nvenc_available();
  status["nvenc"] = nvenc;
  Json uses = Json::array();
  for (const auto& provider : ai::ai_providers()) uses.push_back(ai::provider_name(provider));
  // Has to be read before the move below, which takes the list's contents.
  status["ia"] = !uses.empty();
  status["ia_usa"] = std::move(uses);
  std::error_code ec;
  status["clips"] = path_to_utf8(clips);
  // With the error code a folder that cannot be reached counts as missing instead of throwing.
  status["clips_existe"] = std::filesystem::is_directory(clips, ec);
  status["salida"] = path_to_utf8(output_folder());

  Json mirvo = Json::object();
  mirvo["carpeta"] = path_to_utf8(sibling);
  auto exe = sibling / path_from_utf8(kSiblingExeName);
  // A folder that bears the program's name does not count as installed.
  mirvo["instalado"] = std::filesystem::exists(exe, ec) && !std::filesystem::is_directory(exe, ec);
  mirvo["abierto"] = sibling_running();
  auto gamertag = sibling_gamertag();
  mirvo["gamertag"] = gamertag ? Json(*gamertag) : Json(nullptr);
  status["mirvo"] = std::move(mirvo);

  auto now = os::local_time_now();
  char today[16];
  // Zero padding keeps the width fixed: year 2025, month 3, day 7 gives "2025-03-07", ten
  // characters and the terminator.
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", now.year, now.month, now.day);
  status["hoy"] = today;
  status["actualizacion"] = update_status_or_null();
  return status;
}

}  // namespace tlv::http
