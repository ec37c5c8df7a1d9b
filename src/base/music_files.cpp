/*
 * Turns song names into paths in the music folder, and a song's path into that of its sidecar.
 */
#include "base/music_files.h"

#include <string>
#include <system_error>

#include "common/file_name.h"
#include "base/files.h"
#include "base/folders.h"

namespace tlv {

namespace fs = std::filesystem;

fs::path music_folder() { return data_dir() / "musica"; }

std::optional<fs::path> music_file(std::string_view name) {
  // Checked before joining, because appending an absolute path would replace the music folder.
  if (!name_stays_in_folder(name)) return std::nullopt;
  fs::path path = music_folder() / path_from_utf8(name);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

fs::path song_sidecar_path(const fs::path& song, std::string_view ext) {
  std::string dotted(1, '.');
  dotted.append(ext);
  fs::path path = song;
  // Only the last extension goes: "a.b.mp3" with "json" gives "a.b.json".
  path.replace_extension(path_from_utf8(dotted));
  return path;
}

}  // namespace tlv
