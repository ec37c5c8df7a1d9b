// Files of the output folder named by the page, and the publish texts that
// the exporter wrote beside each video.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "base/unicode.h"
#include "handlers/handlers.h"

namespace fs = std::filesystem;

namespace tlv::handlers {

std::optional<std::string> path_in_output(std::string_view path) {
  // No file name holds a NUL; the system would read the name only up to it.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const fs::path folder = fs::canonical(output_folder(), ec);
  if (ec) return std::nullopt;
  const fs::path wanted = fs::canonical(path_from_utf8(path), ec);
  if (ec) return std::nullopt;
  // Whole components: a sibling whose name merely begins like the folder's
  // name is not inside it.
  auto w = wanted.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++w) {
    if (f->empty() && std::next(f) == folder.end()) break;  // trailing separator
    if (w == wanted.end() || *w != *f) return std::nullopt;
  }
  return std::string(path);
}

namespace {

std::string remove_all(std::string text, std::string_view what) {
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) text.erase(pos, what.size());
  return text;
}

// The file name without its last extension, the way paths name their stem.
std::string file_stem(std::string_view video_path) {
  return path_to_utf8(path_from_utf8(video_path).stem());
}

}  // namespace

Json publish_texts(std::string_view video_path, std::string_view red) {
  fs::path texts_path = path_from_utf8(video_path);
  texts_path.replace_extension(".txt");
  std::string text;
  if (Result<std::string> bytes = read_file_bytes(texts_path); bytes && is_valid_utf8(*bytes)) {
    text = remove_all(remove_all(std::move(*bytes), "\xEF\xBB\xBF"), "\r");
  }
  const bool vertical = video_path.find("_vertical") != std::string_view::npos;
  std::string_view wanted = "YouTube (normal)";
  if (red == "youtube" && vertical) wanted = "YouTube Shorts";
  if (red == "tiktok") wanted = "TikTok";

  const std::string_view all = text;
  std::size_t start = all.find("===== ");
  while (start != std::string_view::npos) {
    const std::size_t body_start = start + 6;
    const std::size_t next = all.find("===== ", body_start);
    const std::string_view piece =
        all.substr(body_start, next == std::string_view::npos ? next : next - body_start);
    const std::size_t close = piece.find(" =====");
    const std::string_view head =
        close == std::string_view::npos ? std::string_view{} : piece.substr(0, close);
    const std::string_view body = close == std::string_view::npos ? piece : piece.substr(close + 6);
    if (unicode::trim(head) == wanted) {
      std::string titulo;
      std::size_t line_start = 0;
      while (line_start <= body.size()) {
        const std::size_t lf = body.find('\n', line_start);
        const std::string_view line =
            body.substr(line_start, lf == std::string_view::npos ? lf : lf - line_start);
        if (line.starts_with("Título: ")) {
          titulo = std::string(line.substr(9));
          break;
        }
        if (lf == std::string_view::npos) break;
        line_start = lf + 1;
      }
      const std::size_t blank = body.find("\n\n");
      const std::string descripcion = blank == std::string_view::npos
                                          ? std::string()
                                          : std::string(unicode::trim(body.substr(blank + 2)));
      return Json{{"titulo", titulo}, {"descripcion", descripcion}};
    }
    start = next;
  }
  std::string titulo = "Jugada en Warzone 🔥";
  if (red == "youtube" && vertical) titulo += " #Shorts";
  return Json{{"titulo", titulo},
              {"descripcion", "#warzone #callofduty #gaming\n\n(" + file_stem(video_path) + ")"}};
}

}  // namespace tlv::handlers
