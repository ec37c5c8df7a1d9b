// New sound for a finished video: its own sound, a looping song and sound
// effects mixed, limited and cut to the video's length; the picture copied.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/files.h"
#include "ffmpeg/join.h"
#include "ffmpeg/run.h"
#include "ffmpeg/sound_clock.h"

namespace tlv::ffmpeg {
namespace {

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// round(seconds × 1000), halves away from zero, never below 0.
std::string delay_ms(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  return fixed(std::isfinite(ms) ? std::max(ms, 0.0) : 0.0, 0);
}

constexpr const char* kStereo = "aresample=48000,aformat=channel_layouts=stereo";

// The remix after the arguments that open its `inputs` first inputs (the
// picture is input 0's) and the start of the chain of the video's own sound
// (an input's label, or a chain that ends in a comma).
std::vector<std::string> remix_args(const std::vector<std::string>& input, int inputs,
                                    const std::string& own_sound,
                                    const std::filesystem::path& output, double length,
                                    const RemixSpec& spec) {
  std::vector<std::string> args = {"-hide_banner", "-y", "-nostats", "-progress", "pipe:1"};
  args.insert(args.end(), input.begin(), input.end());
  std::string graph = own_sound + kStereo + "[g];";
  std::string labels = "[g]";
  if (spec.song) {
    const RemixSong& song = *spec.song;
    args.insert(args.end(), {"-stream_loop", "-1", "-i", path_to_utf8(song.file)});
    graph += "[" + std::to_string(inputs) + ":a]atrim=start=" + fixed(song.start, 3) +
             ",asetpts=PTS-STARTPTS," + kStereo + ",volume=" + fixed(song.volume, 2) +
             ",adelay=delays=" + delay_ms(song.delay) +
             ":all=1,afade=t=out:st=" + fixed(std::max(0.0, length - 2.0), 3) + ":d=2,apad[m];";
    labels += "[m]";
    ++inputs;
  }
  for (std::size_t j = 0; j < spec.sounds.size(); ++j) {
    const RemixSound& sound = spec.sounds[j];
    args.insert(args.end(), {"-i", path_to_utf8(sound.file)});
    graph += "[" + std::to_string(inputs) + ":a]" + kStereo + ",volume=" + fixed(sound.volume, 2) +
             ",adelay=delays=" + delay_ms(sound.delay) + ":all=1,apad[s" + std::to_string(j) + "];";
    labels += "[s" + std::to_string(j) + "]";
    ++inputs;
  }
  const std::size_t mixed = 1 + (spec.song ? 1 : 0) + spec.sounds.size();
  // The limiter looks ahead (its attack, 5 ms) before it lowers a peak and
  // so delays what it is given; it gives that delay back (latency), so the
  // sound stays on the picture.
  graph += labels + "amix=inputs=" + std::to_string(mixed) +
           ":duration=first:dropout_transition=0:normalize=0,alimiter=limit=0.95:latency=1,"
           "atrim=duration=" +
           fixed(length, 3) + "[a]";
  args.insert(args.end(), {"-filter_complex", graph, "-map", "0:v", "-map", "[a]", "-c:v", "copy",
                           "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-movflags", "+faststart",
                           path_to_utf8(output)});
  return args;
}

}  // namespace

std::vector<std::string> audio_remix_args(const std::filesystem::path& video,
                                          const std::filesystem::path& output, double length,
                                          const RemixSpec& spec) {
  return remix_args({"-i", path_to_utf8(video)}, 1,
                    std::string("[0:a]") + kOnThePicturesClock + ",", output, length, spec);
}

std::vector<std::string> join_remix_args(const std::vector<std::filesystem::path>& parts,
                                         const std::vector<std::optional<double>>& pictures,
                                         const std::filesystem::path& output, double length,
                                         const RemixSpec& spec) {
  std::vector<std::string> input = {"-f", "concat", "-safe", "0", "-i", "lista.txt"};
  for (const std::filesystem::path& part : parts) {
    input.insert(input.end(), {"-i", path_to_utf8(part)});
  }
  return remix_args(input, 1 + static_cast<int>(parts.size()), join_sound_graph(pictures, 1) + ",",
                    output, length, spec);
}

Status join_remix(const std::string& key, const std::vector<std::filesystem::path>& parts,
                  const std::filesystem::path& output, const std::filesystem::path& work_folder,
                  double length, const RemixSpec& spec,
                  const std::optional<RunProgress>& progress) {
  const std::vector<std::optional<double>> pictures = part_pictures(parts);
  TLV_TRY(concat_list_write(parts, work_folder, pictures));
  return ffmpeg_run(key, join_remix_args(parts, pictures, output, length, spec), work_folder,
                    progress);
}

Status audio_remix(const std::string& key, const std::filesystem::path& video,
                   const std::filesystem::path& output, const std::filesystem::path& work_folder,
                   double length, const RemixSpec& spec) {
  return ffmpeg_run(key, audio_remix_args(video, output, length, spec), work_folder, std::nullopt);
}

}  // namespace tlv::ffmpeg
