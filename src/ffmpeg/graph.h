#pragma once
// ffmpeg's "-filter_complex" text and the argument list of one render. Pure
// text builders: they read no file and start no program.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/options.h"

namespace tlv::ffmpeg {

// floor(x / 2) * 2, at least 2, at most the unsigned 32-bit range.
std::uint32_t even_size(double x);

// The first filter every picture of the clip goes through.
std::string shape_filter(double width, double height, ExportShape shape);

// The seconds of picture the segments take from a clip of `clip_seconds`
// (unknown when not above 0): what lies past the clip's end shows nothing.
double picture_seconds(const std::vector<RenderSegment>& segments, double clip_seconds);

struct FilterGraph {
  std::string text;
  bool has_sound = false;
};
FilterGraph filter_graph(const std::vector<RenderSegment>& segments, const ProbeInfo& probe,
                         const ExportOptions& options);

// Where reading the clip starts: its first kept moment, in whole
// milliseconds, or 0.
double input_seek(const std::vector<RenderSegment>& segments);

// The complete argument list for ffmpeg (without the program's name). The
// clip is read from input_seek(segments) on, and the graph is built on the
// segments shifted by it.
std::vector<std::string> render_args(const std::filesystem::path& clip,
                                     const std::filesystem::path& output,
                                     const std::vector<RenderSegment>& segments,
                                     const ProbeInfo& probe, const ExportOptions& options);

// The cover a render writes in its work folder when asked (cover_second).
inline constexpr const char* kRenderCoverFile = "portada.jpg";
// The frame of a 60 fps video that a seek to `seconds` shows: the first one
// at or after the time, in whole milliseconds, on the MP4 time scale of
// 15,360 ticks per second (as a cover grab from the finished file finds it).
// Below 0 or not finite: frame 0.
long long cover_frame_index(double seconds);

// Whether a slow segment's picture is filled by motion interpolation in this
// mode (unless RIFE frames replace it).
bool motion_interpolated(SlowFrameMode mode, double speed);

// The ffmpeg that makes one slow segment's motion-interpolated picture apart:
// the segment's own picture chain of the graph, read from the clip around the
// segment, written losslessly (x264 at quantiser 0, ultrafast) to `output`,
// with its progress report in the file `progress`. No sound.
std::vector<std::string> optical_part_args(const std::filesystem::path& clip,
                                           const RenderSegment& segment, const ProbeInfo& probe,
                                           ExportShape shape, const std::string& output,
                                           const std::string& progress);

}  // namespace tlv::ffmpeg
