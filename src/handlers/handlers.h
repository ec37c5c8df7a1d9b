#pragma once
// Small handlers of the page's routes: the settings view and save, files of
// the output folder and their publish texts, clip archiving in the
// recorder's sidecar, and the open action. Plain functions from parsed
// inputs to JSON, so the router only parses and sends.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tlv::handlers {

// GET "/api/ajustes": every section the page shows; secrets only as
// "stored" flags (and the Gemini key's last four characters).
Json settings_json();
// POST "/api/ajustes": writes the accepted pairs of {section: {key: value}}.
Json settings_save(const Json& body);

// The requested path, unchanged, when it names an existing file or folder
// inside the output folder (compared in canonical form); absent otherwise.
std::optional<std::string> path_in_output(std::string_view path);
// Title and description of one network from the video's texts file.
Json publish_texts(std::string_view video_path, std::string_view red);

// POST "/api/archivar": marks or unmarks the clip as archived in the
// recorder's sidecar beside `clip_video` (absent: no such clip). Only the
// value of "archivado" changes; every other byte of the file stays. A change
// that could not be stored answers "ok" false with why, never the text of
// the change as done.
Json clip_archive(std::string_view id, const std::optional<std::filesystem::path>& clip_video,
                  bool on);
// The sidecar text with "archivado" set; absent when it is not a JSON
// object (or null).
std::optional<std::string> sidecar_with_archived(std::string_view text, bool on);

// What the open action needs of the system; the real one goes to the shell.
struct OpenSystem {
  std::function<bool(const std::string& target)> open;
  std::function<bool(const std::string& path)> select;
  std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd)>
      start;
};
OpenSystem system_open();

// POST "/api/abrir": {"ok": true} when the thing was handed to the system.
Json open_action(const Json& body);
Json open_action(const Json& body, const OpenSystem& system);

// The fixed addresses that the open action may show.
inline constexpr std::string_view kSiteUrl = "https://fendrel.app";
inline constexpr std::string_view kDonateCardUrl = "https://fendrel.app/donar";
inline constexpr std::string_view kDonatePaypalUrl = "https://fendrel.app/donar/paypal";
inline constexpr std::string_view kGeminiKeyUrl = "https://aistudio.google.com/apikey";

}  // namespace tlv::handlers
