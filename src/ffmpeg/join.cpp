// Joining rendered parts with ffmpeg's concat demuxer and stream copy.
#include "ffmpeg/join.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "base/files.h"
#include "ffmpeg/mp4_header.h"
#include "ffmpeg/run.h"
#include "ffmpeg/sound_clock.h"

namespace tlv::ffmpeg {

std::string concat_list_text(const std::vector<std::filesystem::path>& inputs,
                             const std::vector<std::optional<double>>& pictures) {
  std::string out;
  // With the parts' pictures known, the list gives only the picture (the
  // renders write it as the first track): the sound comes from the parts
  // themselves, and the AAC priming of a copied sound, which starts before
  // the picture, would otherwise move the whole picture later by its length.
  if (std::any_of(pictures.begin(), pictures.end(), [](const auto& p) { return p.has_value(); })) {
    out += "ffconcat version 1.0\nstream\nexact_stream_id 1\n";
  }
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const std::filesystem::path& input = inputs[k];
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
    if (k < pictures.size() && pictures[k]) {
      char line[64];
      std::snprintf(line, sizeof line, "duration %.6f\n", *pictures[k]);
      out += line;
    }
  }
  return out;
}

std::vector<std::optional<double>> part_pictures(const std::vector<std::filesystem::path>& parts) {
  std::vector<std::optional<double>> out;
  for (const std::filesystem::path& part : parts) out.push_back(mp4_picture_seconds(part));
  return out;
}

std::string join_sound_graph(const std::vector<std::optional<double>>& pictures,
                             std::size_t first_input) {
  std::string graph, labels;
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    const std::string label = "[j" + std::to_string(k) + "]";
    // Each part's sound on its own picture's clock first, then cut to its
    // picture by time (end_pts counts 48 kHz samples from the part's 0)
    // and filled with silence up to it.
    graph += "[" + std::to_string(first_input + k) + ":a]" + kOnThePicturesClock;
    if (pictures[k]) {
      const long long samples = std::llround(*pictures[k] * kJoinSoundRate);
      graph += ",atrim=end_pts=" + std::to_string(samples) +
               ",apad=whole_len=" + std::to_string(samples);
    }
    graph += label + ";";
    labels += label;
  }
  return graph + labels + "concat=n=" + std::to_string(pictures.size()) + ":v=0:a=1";
}

Status concat_list_write(const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& work_folder,
                         const std::vector<std::optional<double>>& pictures) {
  const std::filesystem::path list = work_folder / "lista.txt";
  std::ofstream file(list, std::ios::binary | std::ios::trunc);
  if (!file) return fail("No se pudo crear " + path_to_utf8(list));
  const std::string text = concat_list_text(inputs, pictures);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  file.close();
  if (!file) return fail("No se pudo escribir " + path_to_utf8(list));
  return {};
}

std::vector<std::string> concat_videos_args(const std::vector<std::filesystem::path>& inputs,
                                            const std::vector<std::optional<double>>& pictures,
                                            const std::filesystem::path& output) {
  std::vector<std::string> args = {"-hide_banner", "-y",   "-f", "concat",
                                   "-safe",        "0",    "-i", "lista.txt"};
  for (const std::filesystem::path& input : inputs) {
    args.insert(args.end(), {"-i", path_to_utf8(input)});
  }
  args.insert(args.end(), {"-filter_complex", join_sound_graph(pictures, 1) + "[a]", "-map",
                           "0:v", "-map", "[a]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
                           "-ar", "48000", "-movflags", "+faststart", path_to_utf8(output)});
  return args;
}

Status concat_videos(const std::string& key, const std::vector<std::filesystem::path>& inputs,
                     const std::filesystem::path& output,
                     const std::filesystem::path& work_folder) {
  const std::vector<std::optional<double>> pictures = part_pictures(inputs);
  TLV_TRY(concat_list_write(inputs, work_folder, pictures));
  return ffmpeg_run(key, concat_videos_args(inputs, pictures, output), work_folder, std::nullopt);
}

}  // namespace tlv::ffmpeg
