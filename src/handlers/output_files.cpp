// Files of the output folder named by the page, and the publish texts that
// the exporter wrote beside each video.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "exporting/outputs.h"
#include "handlers/handlers.h"
#include "os/final_path.h"

namespace fs = std::filesystem;

namespace tlv::handlers {

std::optional<std::string> path_in_output(std::string_view path) {
  // No file name holds a NUL; the system would read the name only up to it.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  // Both as the system names them: links and junctions resolved, so a link
  // inside the folder that leads out of it is outside.
  const std::optional<fs::path> folder = os::final_path(output_folder());
  if (!folder) return std::nullopt;
  const std::optional<fs::path> wanted = os::final_path(path_from_utf8(path));
  if (!wanted) return std::nullopt;
  // Whole components: a sibling whose name merely begins like the folder's
  // name is not inside it.
  auto w = wanted->begin();
  for (auto f = folder->begin(); f != folder->end(); ++f, ++w) {
    if (f->empty() && std::next(f) == folder->end()) break;  // trailing separator
    if (w == wanted->end() || *w != *f) return std::nullopt;
  }
  return std::string(path);
}

namespace {

// The file name without its last extension, the way paths name their stem.
std::string file_stem(std::string_view video_path) {
  return path_to_utf8(path_from_utf8(video_path).stem());
}

}  // namespace

Json publish_texts(std::string_view video_path, std::string_view red) {
  fs::path texts_path = path_from_utf8(video_path);
  texts_path.replace_extension(".txt");
  const bool vertical = video_path.find("_vertical") != std::string_view::npos;
  std::string_view wanted = "YouTube (normal)";
  if (red == "youtube" && vertical) wanted = "YouTube Shorts";
  if (red == "tiktok") wanted = "TikTok";
  if (Result<std::string> bytes = read_file_bytes(texts_path, kCapDocument)) {
    if (std::optional<Json> section = exporting::export_texts_section(*bytes, wanted)) {
      return *section;
    }
  }
  std::string titulo = "Jugada en Warzone 🔥";
  if (red == "youtube" && vertical) titulo += " #Shorts";
  return Json{{"titulo", titulo},
              {"descripcion", "#warzone #callofduty #gaming\n\n(" + file_stem(video_path) + ")"}};
}

}  // namespace tlv::handlers
