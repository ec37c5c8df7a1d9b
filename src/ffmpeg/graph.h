#pragma once
// ffmpeg's "-filter_complex" text and the argument list of one render. Pure
// text builders: they read no file and start no program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/options.h"
#include "ffmpeg/placement.h"
#include "ffmpeg/seams.h"
#include "ffmpeg/stretch.h"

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
  // How the watermark's animation is come by (ExportOptions::watermark_from
  // and watermark_to): read from its file, or drawn and written there too.
  bool watermark_read = false;
  bool watermark_written = false;
};
FilterGraph filter_graph(const std::vector<RenderSegment>& segments, const ProbeInfo& probe,
                         const ExportOptions& options);
// The same with each segment's seam decided already (segment_seams of the
// segments as shown, one record each).
FilterGraph filter_graph(const std::vector<RenderSegment>& segments, const ProbeInfo& probe,
                         const ExportOptions& options, const std::vector<SegmentSeam>& seams);

// Where reading the clip starts: a tenth of a second before its first kept
// moment (the frame on screen there may have started before it), down to
// a whole quarter of a second, or 0; before a slow stretch, kSlowReadAhead
// earlier, so that its picture and sound have the clip around their start
// to work from.
inline constexpr double kSlowReadAhead = 0.3;
double input_seek(const std::vector<RenderSegment>& segments);

// The frames a slow stretch lasts at 60 fps, (end - start) / speed x 60 to
// the nearest, at least 1; of a clip of `clip_seconds` (when above 0) only
// what it holds. Its sound lasts exactly as long (800 samples a frame).
long long slow_stretch_frames(const RenderSegment& segment, double clip_seconds);

// The complete argument list for ffmpeg (without the program's name). The
// clip is read from input_seek(segments) on, and the graph is built on the
// segments shifted by it.
std::vector<std::string> render_args(const std::filesystem::path& clip,
                                     const std::filesystem::path& output,
                                     const std::vector<RenderSegment>& segments,
                                     const ProbeInfo& probe, const ExportOptions& options);
// The same with each segment's seam decided already (segment_seams of the
// segments as shown, on the clip's own time line).
std::vector<std::string> render_args(const std::filesystem::path& clip,
                                     const std::filesystem::path& output,
                                     const std::vector<RenderSegment>& segments,
                                     const ProbeInfo& probe, const ExportOptions& options,
                                     const std::vector<SegmentSeam>& seams);

// The least size of a whole watermark animation a render writes
// (ExportOptions::watermark_to): its 84 canvases, uncompressed.
std::uint64_t watermark_file_least_bytes(ExportShape shape);

// The cover a render writes in its work folder when asked (cover_second),
// the second picture of kRenderCoverPattern; the first, "portada0.jpg", is
// the video's first frame, written only so that the output begins at once.
inline constexpr const char* kRenderCoverPattern = "portada%d.jpg";
inline constexpr const char* kRenderCoverFile = "portada1.jpg";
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
                                           const std::string& progress,
                                           std::optional<FromNormal> from_normal = std::nullopt);

// The ffmpeg that makes one chunk of a slow segment's picture apart, frame
// for frame as optical_part_args would make those frames. minterpolate
// carries its motion vectors from frame to frame and needs the frames after
// the one it fills, so the chunk also reads the clip before and after its
// stretch: before it, a short history at the clip's own pace (few frames
// filled), then the frames at their slowed times; what lies outside the
// chunk's frames is cut away before the encoder.
std::vector<std::string> optical_chunk_args(const std::filesystem::path& clip,
                                            const RenderSegment& segment, const ProbeInfo& probe,
                                            ExportShape shape, const OpticalChunk& chunk,
                                            const std::string& output,
                                            const std::string& progress,
                                            std::optional<FromNormal> from_normal = std::nullopt);

// RIFE for one slow stretch. The clip's own frames around the stretch are
// taken out (never put on the 60 fps grid first, which would hand RIFE pairs
// of equal frames), each frame's time printed on the standard output: from
// the one on screen at the stretch's start to the one after its last
// moment, where slow_stretch_times reads them.
std::vector<std::string> rife_extract_args(const std::filesystem::path& clip,
                                           const RenderSegment& segment, const ProbeInfo& probe,
                                           ExportShape shape, const std::string& pattern);
// The frame times (seconds, on the extraction's own time line) that
// rife_extract_args printed.
std::vector<double> printed_frame_times(std::string_view text);
// RIFE spreads the frames it makes evenly over the frames it is given: it is
// asked for as many as put one made frame every speed / 60 s of the clip,
// and the stretch shows `frames` of them from `first` (counted from 0): the
// one at the stretch's start and on, as the clip's time line has them.
// `picks` gives, for each of the stretch's frames, the one of RIFE's frames
// it shows (counted from 0): `first` + j for frame j, except where the
// stretch is run into from normal speed (`from_normal`, its seam): its first
// frame is then a frame of the clip as the render takes it, and its next ones
// show RIFE's frames nearest the clip's next frames, one an output frame,
// for as long as those lie behind the line, so none of them is left out.
struct RifeCount {
  long long asked = 0;
  long long first = 0;
  long long frames = 0;
  std::vector<long long> picks;
};
// None when the times cannot cover the stretch (fewer than 2 frames, or not
// past its end).
std::optional<RifeCount> rife_count(const RenderSegment& segment, const ProbeInfo& probe,
                                    const std::vector<double>& times,
                                    std::optional<FromNormal> from_normal = std::nullopt);

// The chunks of the slow parts' interpolation, given each part's output
// frames and the cores. The work is divided by frames over all parts at
// once: every part is cut into chunks of about one size (as few chunks as
// that size allows, none under kOpticalChunkFrames frames), the size chosen
// so that the chunks, started longest first on the first free core, keep
// every core working until about the same end; each chunk also costs
// about kOpticalChunkStartFrames frames of its own (decoding up to its
// stretch and the motion search over the frames around it), so no more
// chunks are made than that pays for. One core: one chunk per part. In part
// order, each part's chunks in order, covering its frames once: a part in
// one chunk is `whole`, the others end where the next begins and the last
// runs to the part's end.
// A chunk reads from where its whole part reads, so the motion search goes
// over every frame of the part before its own: `part_reads` gives, for each
// part, the clip's frames read per output frame (its speed times the clip's
// rate over 60), and each one costs kOpticalSearchShare of a frame made. A
// part's chunks are then cut so that each costs about the same: the later
// ones make fewer frames. Without `part_reads`, chunks of a part are equal.
inline constexpr double kOpticalChunkFrames = 12;
inline constexpr double kOpticalChunkStartFrames = 24;
inline constexpr double kOpticalSearchShare = 0.3;
struct OpticalPlanChunk {
  std::size_t part = 0;  // in the list of slow parts given
  OpticalChunk chunk;
  bool whole = true;
  double frames = 1;  // output frames it makes, about
  double cost = 1;    // its work, in frames made: its frames, its start, its search before them
};
std::vector<OpticalPlanChunk> optical_chunk_plan(const std::vector<double>& part_frames,
                                                 unsigned cores,
                                                 const std::vector<double>& part_reads = {});
// The order to start the chunks in: costliest first, in plan order among equals.
std::vector<std::size_t> optical_start_order(const std::vector<OpticalPlanChunk>& plan);

}  // namespace tlv::ffmpeg
