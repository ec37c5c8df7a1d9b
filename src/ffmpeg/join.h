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

// Joining parts: the pictures follow each other by stream copy (ffmpeg's
// concat demuxer), each part placed right after the last frame of the one
// before it. The sound cannot be copied that way: AAC comes in frames of
// 1,024 samples, starts with the encoder's priming frame and rarely ends
// where the picture does, so copied parts left a hole in the picture at
// every join (the part's longer sound moved the next part) and put the next
// part's priming over the sound. The join instead takes each part's own
// sound, cut or padded with silence to exactly its picture's length, one
// after the other, and encodes it once: picture and sound stay in step at
// every join, and the montage lasts what its parts' pictures last.

inline constexpr double kJoinSoundRate = 48000;

// "lista.txt" of ffmpeg's concat demuxer: one "file '<path>'" line per input,
// "\" as "/", quotes escaped as '\''; after it "duration <seconds>" with the
// input's picture length when known. When any is known, a header first names
// the picture (the first track) as the list's only stream.
std::string concat_list_text(const std::vector<std::filesystem::path>& inputs,
                             const std::vector<std::optional<double>>& pictures = {});
// Writes that list as "lista.txt" in the work folder.
Status concat_list_write(const std::vector<std::filesystem::path>& inputs,
                         const std::filesystem::path& work_folder,
                         const std::vector<std::optional<double>>& pictures = {});
// Each part's picture length from its header (none when it cannot be read:
// that part is then placed and heard as the file says).
std::vector<std::optional<double>> part_pictures(const std::vector<std::filesystem::path>& parts);
// The filter graph (without its output label) that joins the parts' sounds,
// inputs `first_input` on, each as long as its picture.
std::string join_sound_graph(const std::vector<std::optional<double>>& pictures,
                             std::size_t first_input);
// The join's arguments after the program.
std::vector<std::string> concat_videos_args(const std::vector<std::filesystem::path>& inputs,
                                            const std::vector<std::optional<double>>& pictures,
                                            const std::filesystem::path& output);
// Joins `inputs` one after the other into `output`, the picture by stream
// copy; the inputs must share codecs and stream layout, each with sound.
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
// "lista.txt" in the work folder, the parts' sounds joined as
// concat_videos joins them): parts joined and given their new sound in one
// run, the picture copied once.
std::vector<std::string> join_remix_args(const std::vector<std::filesystem::path>& parts,
                                         const std::vector<std::optional<double>>& pictures,
                                         const std::filesystem::path& output, double length,
                                         const RemixSpec& spec);
Status join_remix(const std::string& key, const std::vector<std::filesystem::path>& parts,
                  const std::filesystem::path& output, const std::filesystem::path& work_folder,
                  double length, const RemixSpec& spec,
                  const std::optional<RunProgress>& progress);

}  // namespace tlv::ffmpeg
