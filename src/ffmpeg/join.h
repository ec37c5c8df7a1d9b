#pragma once
// Finishing steps on rendered videos: joining parts without encoding them
// again, and giving a finished video new sound (song, sound effects).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "ffmpeg/run.h"

namespace tlv::ffmpeg {

// "lista.txt" of ffmpeg's concat demuxer: one "file '<path>'" line per input,
// "\" as "/", quotes escaped as '\''.
std::string concat_list_text(const std::vector<std::filesystem::path>& inputs);
// Writes that list as "lista.txt" in the work folder.
Status concat_list_write(const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& work_folder);
// Joins `inputs` one after the other into `output` with stream copy; the
// inputs must share codecs and stream layout.
Status concat_videos(const std::string& key, const std::vector<std::filesystem::path>& inputs,
                     const std::filesystem::path& output, const std::filesystem::path& work_folder);

struct RemixSong {
  std::filesystem::path file;
  double start = 0;   // seconds into the song
  double delay = 0;   // seconds of the video before it sets in
  double volume = 1;  // gain
};
struct RemixSound {
  std::filesystem::path file;
  double delay = 0;
  double volume = 1;
};
struct RemixSpec {
  std::optional<RemixSong> song;
  std::vector<RemixSound> sounds;
};
// The arguments of a remix after the program.
std::vector<std::string> audio_remix_args(const std::filesystem::path& video,
                                          const std::filesystem::path& output, double length,
                                          const RemixSpec& spec);
// The video's own sound mixed with the looping song and the sounds, limited
// and cut to `length` seconds; the picture is copied.
Status audio_remix(const std::string& key, const std::filesystem::path& video,
                   const std::filesystem::path& output, const std::filesystem::path& work_folder,
                   double length, const RemixSpec& spec);
// The same remix with the parts' join as its input (the concat list
// "lista.txt" in the work folder): parts joined and given their new sound in
// one run, the picture copied once.
std::vector<std::string> join_remix_args(const std::filesystem::path& output, double length,
                                         const RemixSpec& spec);
Status join_remix(const std::string& key, const std::vector<std::filesystem::path>& parts,
                  const std::filesystem::path& output, const std::filesystem::path& work_folder,
                  double length, const RemixSpec& spec,
                  const std::optional<RunProgress>& progress);

}  // namespace tlv::ffmpeg
