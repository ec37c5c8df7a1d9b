// Joining rendered parts with ffmpeg's concat demuxer and stream copy.
#include "ffmpeg/join.h"

#include <fstream>

#include "base/files.h"
#include "ffmpeg/run.h"

namespace tlv::ffmpeg {

std::string concat_list_text(const std::vector<std::filesystem::path>& inputs) {
  std::string out;
  for (const std::filesystem::path& input : inputs) {
    std::string quoted;
    for (char c : path_to_utf8(input)) {
      if (c == '\\') {
        quoted += '/';
      } else if (c == '\'') {
        quoted += "'\\''";
      } else {
        quoted += c;
      }
    }
    out += "file '" + quoted + "'\n";
  }
  return out;
}

Status concat_list_write(const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& work_folder) {
  const std::filesystem::path list = work_folder / "lista.txt";
  std::ofstream file(list, std::ios::binary | std::ios::trunc);
  if (!file) return fail("No se pudo crear " + path_to_utf8(list));
  const std::string text = concat_list_text(inputs);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) return fail("No se pudo escribir " + path_to_utf8(list));
  return {};
}

Status concat_videos(const std::string& key, const std::vector<std::filesystem::path>& inputs,
                     const std::filesystem::path& output,
                     const std::filesystem::path& work_folder) {
  TLV_TRY(concat_list_write(inputs, work_folder));
  const std::vector<std::string> args = {"-hide_banner",
                                         "-y",
                                         "-f",
                                         "concat",
                                         "-safe",
                                         "0",
                                         "-i",
                                         "lista.txt",
                                         "-c",
                                         "copy",
                                         "-movflags",
                                         "+faststart",
                                         path_to_utf8(output)};
  return ffmpeg_run(key, args, work_folder, std::nullopt);
}

}  // namespace tlv::ffmpeg
