#include "ffmpeg/graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/files.h"
#include "ffmpeg/placement.h"
#include "ffmpeg/seams.h"
#include "ffmpeg/sound_clock.h"

namespace tlv::ffmpeg {
namespace {

// Settings and edits may hold anything; a value that is not a finite number
// never reaches the graph text.
double finite_or(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

std::string fixed(double x, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
  return buffer;
}
std::string f3(double x) { return fixed(x, 3); }
std::string f4(double x) { return fixed(x, 4); }
std::string f2(double x) { return fixed(x, 2); }
std::string f1(double x) { return fixed(x, 1); }

// A tiny replacement for std::format, which this compiler lacks: "{}" takes
// the next argument, "{N}" argument N. Arguments are texts or integers.
struct Arg {
  std::string text;
  Arg(std::string s) : text(std::move(s)) {}
  Arg(const char* s) : text(s) {}
  Arg(std::string_view s) : text(s) {}
  template <class I>
  requires std::is_integral_v<I> Arg(I v) : text(std::to_string(v)) {}
};
std::string fmt_list(std::string_view pattern, std::initializer_list<Arg> args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      std::size_t close = pattern.find('}', i);
      std::string_view inner = pattern.substr(i + 1, close - i - 1);
      std::size_t index = inner.empty() ? next++ : std::stoul(std::string(inner));
      out += (args.begin() + index)->text;
      i = close;
    } else {
      out += pattern[i];
    }
  }
  return out;
}
template <class... A>
std::string fmt(std::string_view pattern, const A&... args) {
  return fmt_list(pattern, {Arg(args)...});
}

bool slow(double speed) { return speed < 0.999; }

// Where logo and strip go: one transparent canvas around both, each at the
// even offset an overlay of it at (centre x - w/2, its y) on a 4:2:0 picture
// would round to. The emblem is square, so the turned logo is a square of
// its diagonal (rounded as the rotate filter rounds it), kept centred on
// the logo's own height.
struct WatermarkPlace {
  int x, y, width, height, logo_x, logo_y, strip_x, strip_y;
};

int even_down(double v) { return static_cast<int>(std::floor(v)) & ~1; }

WatermarkPlace watermark_place(int centre_x, int logo_y, int strip_y, int logo, int strip_w,
                               int strip_h) {
  const int side = static_cast<int>(std::hypot(logo, logo) + 0.5);
  const int lx = even_down(centre_x - side / 2.0), ly = even_down(logo_y - (side - logo) / 2.0);
  const int sx = even_down(centre_x - strip_w / 2.0), sy = even_down(strip_y);
  const int x = std::min(lx, sx), y = std::min(ly, sy);
  const int right = std::max(lx + side, sx + strip_w), bottom = std::max(ly + side, sy + strip_h);
  return {x, y, (right - x + 1) & ~1, (bottom - y + 1) & ~1, lx - x, ly - y, sx - x, sy - y};
}

// The watermark's sizes for a shape: the emblem's height, the text strip and
// the text's size.
struct WatermarkLook {
  int logo, strip_w, strip_h, text;
};

WatermarkLook watermark_look(ExportShape shape) {
  if (shape == ExportShape::horizontal) return {62, 147, 42, 21};
  return {84, 203, 58, 29};
}

WatermarkPlace watermark_place_of(ExportShape shape) {
  const bool vertical = shape != ExportShape::horizontal;
  const WatermarkLook look = watermark_look(shape);
  return watermark_place(vertical ? 943 : 1817, vertical ? 1632 : 946, vertical ? 1712 : 1004,
                         look.logo, look.strip_w, look.strip_h);
}

struct ContentSize {
  std::uint32_t w, h;
};

ContentSize content_size(double W, double H, ExportShape shape) {
  switch (shape) {
    case ExportShape::recorte:
      return {even_size(std::min(H * 9 / 16, W)), even_size(std::min(W * 16 / 9, H))};
    case ExportShape::difuminado:
      return {1080, even_size(1080 * H / W)};
    case ExportShape::horizontal:
      if (W / H > 1.7877777777777777) return {even_size(16 * H / 9), even_size(H)};
      return {even_size(W), even_size(H)};
  }
  return {even_size(W), even_size(H)};
}

std::string envelope(double t, const char* decay) {
  return fmt("if(between(it,{0},{1}),exp(-(it-{0})*{2}),0)", f3(t), f3(t + 0.9), decay);
}

// What a segment at normal speed takes from the shaped copy of the clip:
// for each of its frames the clip's frame on screen at the moment the plan's
// line puts there (`from` + j x speed / 60), or one that comes within half a
// millisecond after it (times rounded in the clip's own time base).
//
// After a slow stretch whose last frame shows the moment `after.last`, the
// two meet frame for frame. A frame of the clip within the stretch's copy
// window (slow_copy_window) of a moment one of its frames shows is that
// frame as it is. The segment's frames go on one step of normal speed from
// the stretch's last: the first shows the frame on screen at last + speed
// / 60 (a frame within the copy window past a moment counting as on screen
// then), the next one step later, and so on. The line puts the first
// frame less than a step after the stretch's last (the stretch ran slower
// up to there): the frame on screen at that moment is mostly the one the
// stretch ends on, which a clip of 60 frames a second then showed twice.
// So the picture runs up to a step behind the line from here on (its sound
// stays on the line); a clip whose frames last longer than a step holds
// them as normal speed does. It is read from the stretch's last moment
// less the copy window: never a frame before the one the stretch ends on,
// which would step back. Without a filler (no copy window) the stretch
// repeats the clip's own frames: the segment is read from just past its
// last moment and keeps the line's moments. Past the clip's end its last
// frame is held for the frames the segment still has.
// (How far it reads before its first moment: kNormalReadBefore.)
struct StretchEnd {
  double last = 0;    // the moment the stretch's last frame shows
  double window = 0;  // its copy window
};

std::string normal_picture_chain(double from, double v, long long frames,
                                 std::optional<StretchEnd> after) {
  double read_from = from - kNormalReadBefore;
  double slack = kOnScreenSlack;
  if (after) {
    read_from = std::max(read_from, after->last - after->window);
    if (after->window > 0) {
      from = std::max(from, after->last + v / 60);
      slack = std::max(slack, after->window);
    }
  }
  const std::string start = fixed(from + slack, 6), speed = fixed(v, 6);
  const std::string place = "round((T-" + start + ")/" + speed + "/TB)";
  const double end = from + static_cast<double>(frames) * v / 60;
  return fmt("trim=start={}:end={},settb=AVTB,setpts='{}',"
             "fps=60:start_time=0:round=up,tpad=stop=-1:stop_mode=clone,trim=end_frame={},"
             "setpts=PTS-STARTPTS,format=yuv420p,setsar=1",
             fixed(std::max(0.0, read_from), 6), fixed(end, 6), place, frames);
}

// Normal speed after a slow stretch, from a clip whose frames last longer
// than the segment's steps: the frame on screen at its first moments may be
// one the stretch has already shown (the one it ends on, or before it).
// Held there, it would repeat the stretch's last picture; shown, it steps
// back; left out, the next frame comes up to a gap early and is held longer
// than normal speed holds it. So until a frame the stretch has not shown
// comes on screen, the segment's frames are made by the motion filler at
// their own moments, between the frame the stretch ends on and that one:
// each a new picture, never behind the stretch's last, at most about a gap
// behind its place. From the frame that comes on screen on, it is normal
// speed as ever. That takes at most ceil(gap x 60 / speed) - 1 frames: the
// head made here has one more, and the rest follows from the normal chain.
// Returns the head's frames, 0 where there is nothing to make.
long long made_head_frames(double v, long long frames, std::optional<double> frame_gap) {
  const std::optional<double> gap = known_frame_gap(frame_gap);
  if (!gap) return 0;
  const long long most = static_cast<long long>(std::ceil(*gap * 60 / v - 1 - 1e-6));
  if (most <= 0) return 0;
  return std::min(frames, most + 1);
}

// Segment i at normal speed after a stretch (`after`, with a filler), its
// first `head` frames made as made_head_frames says. The stretch's frames up
// to its last (and one within the copy window past it) go to the filler at
// their moments on the segment's time line; those after it as normal speed
// shows them, each on the output frame where it comes on screen (held as
// normal speed holds it), a microsecond early, so the filler hands them on
// as they are and makes only the frames before the first of them. The
// motion filler makes them whatever filler the stretch had: the blending
// one lays its frames on a grid from the time of the first frame it is
// given, not on the output's, so it would blend the frames it should hand
// on as they are. For the same reason a blended stretch's last frame is
// only mostly like a frame of the clip within its copy window past its
// last moment (`sure`: how far past it the stretch surely showed a frame
// as it is): such a frame is taken as not shown, and comes on screen
// first, held as normal speed holds it.
// The filler is given the stretch's frames from this many gaps of the clip
// before its last moment: the frames its motion search makes the head from.
constexpr double kHeadReadsGaps = 3;

std::string normal_after_slow_picture(std::size_t i, double from, double v, long long frames,
                                      long long head, const StretchEnd& after, double gap,
                                      double sure) {
  from = std::max(from, after.last + v / 60);
  const double shown_until = after.last + sure;  // the stretch has shown these
  const std::string speed = fixed(v, 6);
  const std::string old_frames =
      fmt("trim=start={}:end={},settb=AVTB,setpts='round((T-{})/{}/TB)'",
          fixed(std::max(0.0, after.last - kHeadReadsGaps * gap), 6),
          fixed(shown_until + kTick, 6), fixed(from, 6), speed);
  // As normal_picture_chain counts a frame as on screen.
  const double slack = std::max(kOnScreenSlack, after.window);
  const double head_end = from + slack + static_cast<double>(head) * v / 60;
  const std::string new_frames = fmt(
      "trim=start={}:end={},settb=AVTB,setpts='round((T-{})/{}/TB)',fps=60:round=up,"
      "settb=AVTB,setpts=PTS-1",
      fixed(shown_until + kTick, 6), fixed(head_end + gap, 6), fixed(from + slack, 6), speed);
  std::string text = fmt(
      "[vs{0}]split={1}[vs{0}o][vs{0}n]{2};[vs{0}o]{3}[vo{0}];[vs{0}n]{4}[vn{0}];"
      "[vo{0}][vn{0}]interleave=nb_inputs=2{5},fps=60:start_time=0,"
      "tpad=stop=-1:stop_mode=clone,trim=end_frame={6},setpts=PTS-STARTPTS,format=yuv420p,"
      "setsar=1",
      i, head < frames ? 3 : 2, head < frames ? fmt("[vs{}r]", i) : std::string(), old_frames,
      new_frames, slow_picture_filler(SlowFrameMode::optico), head);
  if (head >= frames) return text + fmt("[v{}]", i);
  // The rest: normal speed from the head's end on, where a frame the
  // stretch has not shown is on screen.
  return text + fmt("[vh{0}];[vs{0}r]{1}[vr{0}];[vh{0}][vr{0}]concat=n=2:v=1:a=0[v{0}]", i,
                    normal_picture_chain(from + static_cast<double>(head) * v / 60, v,
                                         frames - head, after));
}

// ---- slow stretches ----
//
// A slow stretch keeps the clip's own time line: output frame j shows the
// clip at start + j x speed / 60, whatever frames the clip has. Its source
// frames are slowed first (setpts from the stretch's start, not from the
// first frame found after it) and only then filled to 60 fps, so the filler
// works between the clip's own distinct frames; it also reads the frames
// just before the start and past the end, then the result is cut to the
// stretch's exact frames: no frame of the start is missing and the end does
// not freeze on the last frame before it.

// The sound's own margins: atempo works on overlapping windows (2,048
// samples at 48 kHz) and loses the first half-window of what it is given,
// so it gets sound from before the stretch and past its end, and its output
// is cut where the stretch's start lands.
constexpr double kSoundLead = 0.2;
constexpr double kSoundFollow = 0.2;
// What each atempo still lags behind its input once given that lead, as
// measured on a swept tone (about 2.35 ms of input per filter, the later
// filters' share scaled by the tempo before them).
constexpr double kAtempoLag = 0.00235;
constexpr long long kSamplesPerFrame = 800;  // 48,000 / 60

std::vector<double> atempo_steps(double speed) {
  std::vector<double> steps;
  double x = speed;
  while (x < 0.5 && x > 0) {
    steps.push_back(0.5);
    x *= 2;
  }
  steps.push_back(x);
  return steps;
}

// The sound of a segment at normal speed: from the moment its first frame
// shows, exactly as long as its frames (800 samples each), so picture and
// sound stay together over every seam. Cut by the sound's timestamps
// (start_pts and end_pts count 48 kHz samples on the picture's clock).
// Before the clip's start, silence.
std::string normal_sound_chain(double from, long long frames) {
  const long long start = std::llround(from * 48000);
  const long long samples = frames * kSamplesPerFrame;
  std::string chain = fmt("atrim=start_pts={}:end_pts={},asetpts=PTS-STARTPTS",
                          std::max(0LL, start), start + samples);
  if (start < 0) chain += fmt(",adelay=delays={}S:all=1", -start);
  return chain + fmt(",apad=whole_len={}", samples);
}

// The sound of a slow stretch, exactly `frames` frames long, from the
// moment `s` its first frame shows: lowered (asetrate) or at its pitch (a
// chain of atempo), in step with the picture.
std::string slow_sound_chain(double s, double e, double v, bool grave, long long frames) {
  const long long samples = frames * kSamplesPerFrame;
  const std::string cut = fmt(",asetpts=PTS-STARTPTS,apad=whole_len={}", samples);
  if (grave) {
    return fmt("atrim=start={}:end={},asetpts=PTS-STARTPTS,asetrate={},aresample=48000,"
               "atrim=end_sample={}",
               fixed(std::max(0.0, s), 6), f3(e + kSoundFollow), std::llround(v * 48000),
               samples) +
           cut;
  }
  const double lead = std::min(kSoundLead, std::max(0.0, s));
  std::string chain = fmt("atrim=start={}:end={},asetpts=PTS-STARTPTS", fixed(s - lead, 6),
                          f3(e + kSoundFollow));
  // Near the clip's start the missing lead is silence.
  const long long missing = std::llround((kSoundLead - lead) * 48000);
  if (missing > 0) chain += fmt(",adelay=delays={}S:all=1", missing);
  double lag = 0, scale = 1;
  const std::vector<double> steps = atempo_steps(v);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    // Halvings while the speed is below 0.5, then the rest.
    chain += k + 1 < steps.size() ? std::string(",atempo=0.5") : ",atempo=" + f4(steps[k]);
    lag += kAtempoLag * scale;
    scale *= steps[k];
  }
  const long long from = std::max(0LL, std::llround((kSoundLead - lag) / v * 48000));
  return chain + fmt(",atrim=start_sample={}:end_sample={}", from, from + samples) + cut;
}

std::string music_windows(const MusicTrack& song) {
  const double ramp = song.fundido ? 1.0 : 0.06;
  std::string combined;
  for (const auto& [a0, b0] : song.partes) {
    double a = finite_or(a0, 0), b = finite_or(b0, 0);
    double r = std::max(0.01, std::min(ramp, (b - a) / 2));
    std::string term = fmt("clip(min((t-{})/{},({}-t)/{}),0,1)", f3(a), f3(r), f3(b), f3(r));
    combined = combined.empty() ? term : fmt("max({},{})", combined, term);
  }
  return combined.empty() ? "" : ",volume='" + combined + "':eval=frame";
}

// ---- the graph's stages ----
//
// filter_graph puts the graph together from named stages. Each writes its
// own statements from the labels it is given to the labels it is given;
// filter_graph chooses the labels, so no stage edits another's text.

// What the stages share: the render's sources, inputs and length.
struct GraphFacts {
  double W = 0, H = 0;
  std::size_t m = 1;  // segments, at least one
  bool mic_file = false;
  bool source_sound = false;
  bool made_silence = false;  // no source sound, but songs or a silent track
  std::size_t mic_inputs = 0, rife_base = 0, optical_base = 0, watermark_input = 0;
  long long frames = 0;   // the output's frames, on the plan's line
  long long picture_frames = 0;  // those that show some of the clip
  double seconds = 0.5;   // their length, at least half a second
  long long held_frames = 30;  // as many frames: at least half a second's
  ContentSize content{2, 2};
};

GraphFacts graph_facts(const std::vector<RenderSegment>& segments,
                       const std::vector<SegmentPlace>& places, const ProbeInfo& probe,
                       const ExportOptions& o) {
  GraphFacts f;
  f.W = probe.width;
  f.H = probe.height;
  f.m = std::max<std::size_t>(places.size(), 1);
  f.mic_file = o.audio_on && o.microphone && o.microphone->archivo;
  f.source_sound = o.audio_on && (probe.has_audio || f.mic_file);
  f.made_silence = !f.source_sound && (!o.music.empty() || o.silent_track);
  f.mic_inputs = f.mic_file ? 1 : 0;
  f.rife_base = 1 + f.mic_inputs + o.music.size();
  f.optical_base = f.rife_base + o.rife_outputs.size();
  f.watermark_input = f.optical_base + o.optical_outputs.size();
  f.frames = placed_frames(places);
  f.picture_frames =
      std::min(f.frames, std::llround(picture_seconds(segments, probe.duration) * 60));
  f.held_frames = std::max(f.frames, 30LL);
  f.seconds = static_cast<double>(f.held_frames) / 60;
  f.content = content_size(f.W, f.H, o.shape);
  return f;
}

// One shaped copy of the picture per segment, at the clip's own frames: a
// slow stretch fills its frames from them, the others take theirs on the
// 60 fps grid.
std::string picture_copies(const GraphFacts& f, ExportShape shape) {
  std::string text = fmt("[0:v]{},split={}", shape_filter(f.W, f.H, shape), f.m);
  for (std::size_t i = 0; i < f.m; ++i) text += fmt("[vs{}]", i);
  return text;
}

// Game sound and microphone, mixed, one copy per segment. Each source goes
// on as silence past its own end: a recording whose sound stops before its
// picture (or a microphone file shorter than the kept range) still gives
// every segment its full length of sound, silent where the source has none,
// as a clip without sound gets. The segments' own cuts end each copy.
std::string sound_copies(const GraphFacts& f, const ProbeInfo& probe, const ExportOptions& o) {
  // Each source on the picture's clock first (see kOnThePicturesClock):
  // amix and the cuts after it go by the samples they are given. A
  // microphone file's offset comes as shifted timestamps, so a delay
  // becomes leading silence and what an advance puts before the start goes.
  auto placed = [](const std::string& input) {
    return input + kOnThePicturesClock + ",aformat=channel_layouts=stereo";
  };
  std::optional<std::string> game, mic;
  if (probe.has_audio) {
    game = placed("[0:a:0]") + (o.game_audio_kept ? "" : ",volume=0") + ",apad";
  }
  if (o.microphone && o.audio_on) {
    if (o.microphone->archivo) {
      mic = placed("[1:a:0]") + ",apad";
    } else if (o.microphone->pista) {
      mic = placed(fmt("[0:a:{}]", *o.microphone->pista)) + ",apad";
    }
  }
  std::string text;
  if (game && mic) {
    text = *game + "[ga];" + *mic +
           "[ma];[ga][ma]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,";
  } else {
    text = (game ? *game : *mic) + ",";
  }
  text += fmt("asplit={}", f.m);
  for (std::size_t i = 0; i < f.m; ++i) text += fmt("[as{}]", i);
  return text;
}

// A slow stretch run into from normal speed (`from_normal`, starting at
// `a` in steps of `step` of the clip): its first frame is a frame of the
// clip as it is, taken from the copy [vs i]: the last one after normal
// speed's last frame up to what is on screen at its first moment, or else
// the first one after normal speed's last that comes within its first
// step. To [vh i], at time 0 on the 1/60 s grid; none where no frame comes
// there.
std::string stretch_first_frame(double a, double step, const FromNormal& from_normal) {
  return fmt("trim=start={}:end={},select='lte(t,{})+eq(n,0)',format=yuv420p,setsar=1,"
             "settb=expr=1/60,setpts=0",
             fixed(std::max(0.0, a - from_normal.normal_until + kTick), 6), fixed(a + step, 6),
             fixed(a + kOnScreenSlack, 6));
}

// Segment i, a stretch run into from normal speed, from its frames at 60 fps
// [vf i]: its first frame is the clip's own (stretch_first_frame) where one
// comes, else the one made. The made one goes a frame early, so a clip's
// frame at time 0 comes after it and takes its place (fps keeps the last
// frame up to each output frame's time, and the one before where none).
// fps ends where its input's last frame starts: a copy of that frame after
// it keeps the last one, which is cut to the segment's frames.
std::string after_normal_picture(std::size_t i, const std::string& head_source,
                                 const RenderSegment& shown, double v, long long frames,
                                 const FromNormal& from_normal) {
  return fmt("{1}{2}[vh{0}];[vf{0}]settb=expr=1/60,setpts='if(eq(N,0),-1,N)',"
             "tpad=stop=1:stop_mode=clone[vg{0}];"
             "[vh{0}][vg{0}]interleave=nb_inputs=2,fps=60:start_time=0,"
             "trim=end_frame={3},setpts=PTS-STARTPTS,format=yuv420p,setsar=1[v{0}]",
             i, head_source, stretch_first_frame(shown.a, v / 60, from_normal), frames);
}

// Segment i's picture, from its copy [vs i] to [v i]: its frames as the
// plan's line places them (`shown`, `place`), made by RIFE or apart by the
// motion filler when they were, else here; `seam`, what it meets.
std::string segment_picture(std::size_t i, const RenderSegment& shown, const SegmentPlace& place,
                            double v, const SegmentSeam& seam, const GraphFacts& f,
                            const ProbeInfo& probe, const ExportOptions& o) {
  const std::optional<FromNormal> from_normal = slow(v) ? seam.from_normal : std::nullopt;
  const auto rife = std::find_if(o.rife_outputs.begin(), o.rife_outputs.end(),
                                 [&](const auto& r) { return r.first == i; });
  const bool has_optical = std::any_of(o.optical_outputs.begin(), o.optical_outputs.end(),
                                       [&](const auto& r) { return r.first == i; });
  // The stretch's own frames, made apart, to [vf i] before its first frame
  // is chosen.
  auto after_normal_apart = [&](const std::string& frames_made) {
    return fmt("{1}[vf{0}];", i, frames_made) +
           after_normal_picture(i, fmt("[vs{}]", i), shown, v, place.frames, *from_normal);
  };
  if (rife != o.rife_outputs.end() && slow(v)) {
    const std::size_t k = static_cast<std::size_t>(rife - o.rife_outputs.begin());
    const std::string frames_made = fmt(
        "[{}:v]setpts=N/60/TB,fps=60,format=yuv420p,setsar=1,trim=end_frame={}", f.rife_base + k,
        place.frames);
    if (from_normal) return after_normal_apart(frames_made);
    // The unused copy is cut to one frame before it is discarded: left
    // whole, it keeps the graph reading the clip to its end, and the final
    // fps filter then stretches the video to the clip's full length.
    return fmt("[vs{0}]trim=end_frame=1,nullsink;{1}[v{0}]", i, frames_made);
  }
  if (has_optical && slow(v)) {
    // The segment's finished picture, made apart by the same chain: only
    // its frames are re-timed on the 1/60 s grid the chain gives them.
    // A segment made in several chunks lists them in order, joined here.
    std::string parts;
    std::size_t count = 0;
    for (std::size_t k = 0; k < o.optical_outputs.size(); ++k) {
      if (o.optical_outputs[k].first != i) continue;
      parts += fmt("[{}:v]", f.optical_base + k);
      ++count;
    }
    if (count > 1) parts += fmt("concat=n={}:v=1:a=0,", count);
    const std::string frames_made = parts + "settb=expr=1/60,setpts=N,format=yuv420p,setsar=1";
    if (from_normal) return after_normal_apart(frames_made);
    return fmt("[vs{0}]trim=end_frame=1,nullsink;{1}[v{0}]", i, frames_made);
  }
  if (slow(v)) {
    const SlowStretchTimes times = slow_stretch_times(shown.a, shown.b, v, place.frames,
                                                      OpticalChunk{}, probe.frame_gap, from_normal);
    const std::string chain = slow_picture_chain(times, o.slow_mode) + ",format=yuv420p,setsar=1";
    if (!from_normal) return fmt("[vs{0}]{1}[v{0}]", i, chain);
    // The filler makes the stretch's frames from a copy of its own.
    return fmt("[vs{0}]split=2[vs{0}h][vs{0}f];[vs{0}f]{1}[vf{0}];", i, chain) +
           after_normal_picture(i, fmt("[vs{}h]", i), shown, v, place.frames, *from_normal);
  }
  std::optional<StretchEnd> after;
  if (seam.after_slow) {
    after = StretchEnd{shown.a - seam.after_slow->last_before, seam.after_slow->window};
  }
  if (after && after->window > 0 && o.slow_mode != SlowFrameMode::no) {
    const long long head = made_head_frames(v, place.frames, probe.frame_gap);
    if (head > 0) {
      const double sure = o.slow_mode == SlowFrameMode::mezcla ? 0.0 : after->window;
      return normal_after_slow_picture(i, shown.a, v, place.frames, head, *after,
                                       *known_frame_gap(probe.frame_gap), sure);
    }
  }
  return fmt("[vs{}]{}[v{}]", i, normal_picture_chain(shown.a, v, place.frames, after), i);
}

}  // namespace

namespace {

// Segment i's sound, from its copy [as i] to [a i]: as long as its picture.
std::string segment_sound(std::size_t i, const RenderSegment& shown, const SegmentPlace& place,
                          double v, const ExportOptions& o) {
  const std::string chain = slow(v) ? slow_sound_chain(shown.a, shown.b, v, o.grave_audio,
                                                       place.frames)
                                    : normal_sound_chain(shown.a, place.frames);
  return fmt("[as{}]{}[a{}]", i, chain, i);
}

// The segments joined, to `picture` (and `sound` with source sound).
// Without the clip's own sound the sound is made silence, as long as the
// picture the clip gives; the picture is held to that length (its last
// frame repeated), so a part never has picture and sound of two lengths.
std::string joined(const GraphFacts& f, const std::string& picture, const std::string& sound) {
  std::string text;
  for (std::size_t i = 0; i < f.m; ++i) {
    text += fmt("[v{}]", i);
    if (f.source_sound) text += fmt("[a{}]", i);
  }
  text += fmt("concat=n={}:v=1:a={}", f.m, f.source_sound ? 1 : 0);
  if (f.made_silence) {
    // Each frame on its own step of the line, by count: without sound the
    // concat places a segment after the one before by that one's mean
    // step, and a stretch joined to its one-frame head (or a head alone)
    // then starts a step early; written at 60 a second, frames on an
    // early step were dropped and the end held. Cut by frames too: a
    // length in whole milliseconds kept one frame more whenever the part's
    // end fell between two of them.
    text += fmt(",settb=expr=1/60,setpts=N,tpad=stop_mode=clone:stop_duration=1,trim=end_frame={}",
                f.held_frames);
  }
  text += "[" + picture + "]";
  if (f.source_sound) text += "[" + sound + "]";
  return text;
}

// The visual effects of director montages, as one chain; empty without any.
// The joined picture is already on the 1/60 s grid, and zoompan makes one
// frame of each: no fps filter before it, which would stretch the picture
// to where the clip's reading ends instead of ending at its last frame.
std::string effects_chain(const GraphFacts& f, const ExportOptions& o) {
  std::vector<std::string> zoom, shift_x, shift_y, filters;
  for (const auto& fx : o.effects) {
    const double t = finite_or(fx.t, 0);
    if (fx.name == "zoom") {
      zoom.push_back(fmt("{}*{}", fx.strong ? "0.2" : "0.12", envelope(t, "6")));
    } else if (fx.name == "sacudida") {
      const double A = f.content.w * (fx.strong ? 0.035 : 0.022);
      zoom.push_back(fmt("{}*{}", fx.strong ? "0.14" : "0.09", envelope(t, "7")));
      shift_x.push_back(fmt("{}*sin(it*73)*{}", f1(A), envelope(t, "7")));
      shift_y.push_back(fmt("{}*cos(it*61)*{}", f1(A * 0.7), envelope(t, "7")));
    }
  }
  auto sum = [](const std::vector<std::string>& terms, std::string_view none) {
    if (terms.empty()) return std::string(none);
    std::string out;
    for (const auto& t : terms) out += (out.empty() ? "" : "+") + t;
    return out;
  };
  if (!zoom.empty()) {
    filters.push_back(fmt(
        "zoompan=z='1+{}':x='iw/2-iw/zoom/2+{}':y='ih/2-ih/zoom/2+{}':d=1:s={}x{}:fps=60",
        sum(zoom, ""), sum(shift_x, "0"), sum(shift_y, "0"), f.content.w, f.content.h));
  }
  for (const auto& fx : o.effects) {
    if (fx.name != "destello") continue;
    const double t = finite_or(fx.t, 0);
    const double a = fx.strong ? 0.85 : 0.6;
    filters.push_back(fmt("drawbox=c=white@{}:t=fill:enable='between(t,{},{})'",
                          fx.strong ? "0.85" : "0.6", f3(t), f3(t + 0.05)));
    filters.push_back(fmt("drawbox=c=white@{}:t=fill:enable='between(t,{},{})'", f2(a * 0.45),
                          f3(t + 0.05), f3(t + 0.16)));
  }
  std::string chain;
  for (const auto& filter : filters) chain += (chain.empty() ? "" : ",") + filter;
  return chain;
}

// The frame of the shape and the signature, from [vc] to `out`; in the
// encoder's pixel format unless the watermark's overlay follows (`last`
// false). Every segment comes on the 1/60 s grid and the output is written
// at 60 frames a second, so no fps filter follows: one there would end the
// picture where its input says the stream ends, not at its last frame.
// After an overlay (the blurred shape, the watermark) that drops the last
// frame; after a segment that reads past a sound which ended early, it
// repeats the last one far beyond the sound.
std::string framed(const GraphFacts& f, const ExportOptions& o, bool last,
                   const std::string& out) {
  std::string signature;
  if (o.signature_on) {
    const int size = o.shape == ExportShape::horizontal ? 34 : 44;
    const std::string_view y = o.shape == ExportShape::recorte      ? "150"
                               : o.shape == ExportShape::difuminado ? "200"
                                                                    : "h-text_h-28";
    signature = fmt(
        ",drawtext=fontfile=font.ttf:textfile=firma.txt:fontcolor=white@0.88:fontsize={}:x=(w-text_"
        "w)/2:y={}:shadowcolor=black@0.75:shadowx=2:shadowy=2",
        size, y);
  }
  const std::string tail = signature + (last ? ",format=yuv420p" : "") + "[" + out + "]";
  switch (o.shape) {
    case ExportShape::recorte:
      return "[vc]scale=1080:1920:flags=lanczos,setsar=1" + tail;
    case ExportShape::difuminado: {
      const auto fh = even_size(1080 * f.H / f.W);
      const auto bw = even_size(std::min(fh * 9.0 / 16, 1080.0));
      const auto bx = even_size((1080.0 - bw) / 2);
      return fmt("[vc]split=2[fg][bgs];[bgs]crop={}:{}:{}:0,scale=1080:1920,boxblur=28:3,"
                 "eq=brightness=-0.12[bg];[bg][fg]overlay=(W-w)/2:(H-h)/2,setsar=1",
                 bw, fh, bx) +
             tail;
    }
    case ExportShape::horizontal:
      return "[vc]scale=1920:1080:force_original_aspect_ratio=decrease:flags=lanczos,"
             "pad=1920:1080:(ow-iw)/2:(oh-ih)/2,setsar=1" +
             tail;
  }
  return "[vc]null" + tail;
}

// Animated watermark near the lower right corner, over [vfin] to `out`.
// Logo and text only move during the first 1.3 s: their chains make at
// most 84 frames (1.4 s, never longer than the picture, which would
// otherwise be stretched to their end) and the overlays repeat the last
// one, so the still part is drawn once instead of for every frame. What
// does not change from frame to frame is made once and repeated by the
// loop filter on the frames' own 1/60 s grid: the emblem is decoded and
// scaled once, the text strip written once; only the turn, the fade and
// the wipe are made per frame. Logo and strip are first laid on a small
// transparent canvas, so the picture takes one overlay instead of two:
// every overlay the picture goes through copies it whole (a profile of
// the render shows the copies), and at 1080x1920 that costs more than
// the blending of a few small rows. Laid on a transparent canvas, each
// keeps its own pixels; every offset is even, as the overlays' own
// rounding puts them on the 4:2:0 picture, so logo and strip land where
// two overlays on the picture put them. The overlays run on one thread
// each: for a few small rows per frame, waking the filter threads costs
// more than the drawing while the encoder keeps every core busy (both
// measured). The same holds for every filter of the two small chains, and
// for their conversion to the overlays' yuva420p, written out so that it
// too runs on one thread instead of the graph's threads an inserted
// conversion would get: the same pictures, and a third less processor
// time for the watermark over a 20 s picture (measured on a busy machine).
// A whole animation (84 frames) is the same in every render of a shape:
// read from the file an earlier render wrote, it costs the render none of
// the drawing above, which runs on ffmpeg's one filtering thread while the
// encoder waits for the first 1.4 s of picture. The file holds the canvas
// losslessly, so the pictures are those the chains give.
struct WatermarkStage {
  std::string text;
  bool read = false, written = false;
};
WatermarkStage watermark(const GraphFacts& f, const ExportOptions& o, const std::string& out) {
  WatermarkStage stage;
  const long long frames = std::min(84LL, std::max(1LL, f.picture_frames));
  const WatermarkLook look = watermark_look(o.shape);
  const WatermarkPlace place = watermark_place_of(o.shape);
  const bool whole = frames == 84;
  stage.read = whole && !o.watermark_from.empty();
  stage.written = whole && !stage.read && !o.watermark_to.empty();
  if (stage.read) {
    stage.text = fmt("[vfin][{}:v]overlay=x={}:y={}:eof_action=repeat:threads=1,format=yuv420p[{}]",
                     f.watermark_input, place.x, place.y, out);
    return stage;
  }
  // The turning emblem's corners are painted transparent: left unpainted
  // they kept whatever an earlier frame left in a reused picture buffer.
  stage.text = fmt(
      "[{0}:v]format=rgba,scale=-1:{1}:flags=lanczos:threads=1,loop=loop={5}:size=1,"
      "settb=expr=1/60,setpts=N,rotate=a='if(lt(t,0.8),-PI*(1-clip((t-0.3)/0.5,0,1)),0)':"
      "c=black@0:ow='hypot(iw,ih)':oh=ow:threads=1,fade=t=in:st=0.3:d=0.4:alpha=1:threads=1,"
      "colorchannelmixer=aa=0.92:threads=1[mk];color=c=black@0.0:s={2}x{3}:r=60,"
      "trim=end_frame=1,format=rgba,drawtext=fontfile=font.ttf:textfile=marca.txt:"
      "fontcolor=white:fontsize={4}:x=(w-text_w)/2:y=(h-text_h)/2:shadowcolor=black@0.85:"
      "shadowx=2:shadowy=2,loop=loop={5}:size=1,settb=expr=1/60,setpts=N,geq=r='r(X,Y)':"
      "g='g(X,Y)':b='b(X,Y)':a='if(lt(X,W*clip((T-0.6)/0.7,0,1)),alpha(X,Y)*0.92,0)':"
      "threads=1[mt];[mk]scale=threads=1,format=yuva420p[mky];[mt]scale=threads=1,"
      "format=yuva420p[mty]",
      f.watermark_input, look.logo, look.strip_w, look.strip_h, look.text, frames - 1);
  stage.text += fmt(
      ";color=c=black@0.0:s={0}x{1}:r=60,format=yuva420p,trim=end_frame={2}[mcv];"
      "[mcv][mky]overlay=x={3}:y={4}:eof_action=repeat:threads=1[mkc];[mkc][mty]overlay=x={5}:"
      "y={6}:eof_action=repeat:threads=1{9}[mark];[vfin][mark]overlay=x={7}:y={8}:"
      "eof_action=repeat:threads=1,format=yuv420p[{10}]",
      place.width, place.height, frames, place.logo_x, place.logo_y, place.strip_x,
      place.strip_y, place.x, place.y, stage.written ? ",split=2[mkw]" : "", out);
  return stage;
}

// The cover, from [vall]: the frame the finished video shows at the cover
// second, taken from the pictures that go to the encoder ([vout]). A
// second that lies past the end gives no frame, and no picture. ffmpeg
// reports no progress until every output has begun, so the cover's output
// also takes the first frame (a picture of its own, never used) and begins
// with the video.
std::string cover(double second) {
  const long long frame = cover_frame_index(second);
  return frame > 0 ? fmt("[vall]split=2[vout][vcs];[vcs]select='eq(n,0)+eq(n,{})'[vcover]", frame)
                   : std::string("[vall]split=2[vout][vcs];[vcs]trim=end_frame=1[vcover]");
}

// Silence of the output's length, to `out`: as many samples as its frames.
std::string silence(const GraphFacts& f, const std::string& out) {
  return fmt("anullsrc=r=48000:cl=stereo,atrim=end_sample={}[{}]",
             f.held_frames * kSamplesPerFrame, out);
}

// The songs over [ac0], to [ac], cut to the output's length.
std::string songs_mix(const GraphFacts& f, const ExportOptions& o) {
  const double fade_out = std::max(0.0, f.seconds - 1.5);
  std::string text, mix_inputs = "[ac0]";
  for (std::size_t k = 0; k < o.music.size(); ++k) {
    const auto& song = o.music[k];
    const double desde = finite_or(song.desde, 0);
    const double vol = finite_or(song.vol, 1);
    std::string fade_in = desde > 0.05 && song.partes.empty() ? ",afade=t=in:st=0:d=0.4" : "";
    text += fmt(
        "[{}:a:0]atrim=start={},asetpts=PTS-STARTPTS,aresample=48000,aformat=channel_layouts="
        "stereo,volume={}{}{},afade=t=out:st={}:d=1.5,apad[mu{}];",
        1 + f.mic_inputs + k, f3(desde), f2(vol), fade_in, music_windows(song), f3(fade_out), k);
    mix_inputs += fmt("[mu{}]", k);
  }
  return text + fmt("{}amix=inputs={}:duration=first:dropout_transition=0:normalize=0,atrim="
                    "end_sample={}[ac]",
                    mix_inputs, o.music.size() + 1, f.held_frames * kSamplesPerFrame);
}

}  // namespace

double picture_seconds(const std::vector<RenderSegment>& segments, double clip_seconds) {
  const bool known = std::isfinite(clip_seconds) && clip_seconds > 0;
  double total = 0;
  for (const auto& seg : segments) {
    double v = finite_or(seg.velocidad, 1);
    if (!(v > 0)) v = 1;
    double a = std::max(finite_or(seg.a, 0), 0.0), b = finite_or(seg.b, 0);
    if (known) b = std::min(b, clip_seconds);
    if (b > a) total += (b - a) / v;
  }
  return total;
}

std::uint32_t even_size(double x) {
  if (!(x >= 2)) return 2;  // NaN and everything below 2
  double e = std::floor(x / 2) * 2;
  if (e >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(e);
}

std::string shape_filter(double W, double H, ExportShape shape) {
  switch (shape) {
    case ExportShape::recorte: {
      auto cw = even_size(std::min(H * 9 / 16, W));
      auto ch = even_size(std::min(W * 16 / 9, H));
      return fmt("crop={}:{}:{}:{}", cw, ch, even_size((W - cw) / 2), even_size((H - ch) / 2));
    }
    case ExportShape::difuminado:
      return "scale=1080:-2:flags=lanczos";
    case ExportShape::horizontal:
      if (W / H > 1.7877777777777777) {
        auto cw = even_size(16 * H / 9);
        return fmt("crop={}:{}:{}:0", cw, even_size(H), even_size((W - cw) / 2));
      }
      return "null";
  }
  return "null";
}

FilterGraph filter_graph(const std::vector<RenderSegment>& segments, const ProbeInfo& probe,
                         const ExportOptions& o) {
  return filter_graph(segments, probe, o,
                      segment_seams(shown_segments(segments, probe.duration), probe.frame_gap,
                                    o.slow_mode));
}

FilterGraph filter_graph(const std::vector<RenderSegment>& segments, const ProbeInfo& probe,
                         const ExportOptions& o, const std::vector<SegmentSeam>& seams) {
  const std::vector<SegmentPlace> places = segment_places(segments, probe.duration);
  const std::vector<RenderSegment> shown = shown_segments(segments, probe.duration);
  const GraphFacts f = graph_facts(segments, places, probe, o);
  const bool songs = !o.music.empty();
  const std::string effects = effects_chain(f, o);

  // The labels between the stages: the joined sound goes to the songs' mix
  // when there are songs; the joined picture to the effects when there are
  // any; the framed picture to the watermark, then to the cover's split.
  const std::string sound_joined = songs ? "ac0" : "ac";
  const std::string picture_joined = effects.empty() ? "vc" : "vc0";
  const std::string encoded = o.cover_second ? "vall" : "vout";
  const std::string framed_out = o.watermark_on ? "vfin" : encoded;

  std::vector<std::string> statements;
  if (f.made_silence) statements.push_back(silence(f, sound_joined));
  statements.push_back(picture_copies(f, o.shape));
  if (f.source_sound) statements.push_back(sound_copies(f, probe, o));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    double v = finite_or(segments[i].velocidad, 1);
    if (!(v > 0)) v = 1;
    statements.push_back(segment_picture(i, shown[i], places[i], v,
                                         i < seams.size() ? seams[i] : SegmentSeam{}, f, probe,
                                         o));
    if (f.source_sound) statements.push_back(segment_sound(i, shown[i], places[i], v, o));
  }
  statements.push_back(joined(f, picture_joined, sound_joined));
  if (!effects.empty()) statements.push_back("[vc0]" + effects + "[vc]");
  statements.push_back(framed(f, o, !o.watermark_on, framed_out));
  WatermarkStage mark;
  if (o.watermark_on) {
    mark = watermark(f, o, encoded);
    statements.push_back(mark.text);
  }
  if (o.cover_second) statements.push_back(cover(*o.cover_second));
  if (songs) statements.push_back(songs_mix(f, o));

  FilterGraph out;
  for (const auto& statement : statements) {
    out.text += (out.text.empty() ? "" : ";") + statement;
  }
  out.has_sound = f.source_sound || songs || o.silent_track;
  out.watermark_read = mark.read;
  out.watermark_written = mark.written;
  return out;
}

std::uint64_t watermark_file_least_bytes(ExportShape shape) {
  const WatermarkPlace place = watermark_place_of(shape);
  // yuva420p: a byte of brightness and of opacity per pixel, a quarter each
  // of the two colour planes.
  const std::uint64_t picture = static_cast<std::uint64_t>(place.width) * place.height * 5 / 2;
  return 84 * picture;
}

long long cover_frame_index(double seconds) {
  if (!(seconds > 0)) return 0;
  // Whole milliseconds as the grab's seek is written, then the nearest tick
  // of the file's time scale, then the first frame (256 ticks each) there.
  const long long ms = std::llround(std::min(seconds, 1e9) * 1000);
  const long long ticks = (ms * 15360 + 500) / 1000;
  return (ticks + 255) / 256;
}

namespace {

// A seek to `t` or before, in whole quarters of a second; none at the
// clip's start. ffmpeg shifts every timestamp by the seek in the stream's
// own time base, and a quarter second is a whole number of ticks in every
// time base recordings use (1/1000, 1/15360, 1/30000, 1/90000...): the times
// after any seek are exactly the clip's, so the render and the processes
// that make its slow parts apart, each reading from its own seek, hand the
// filler the very same times and get the very same frames. Shifted times
// in whole milliseconds also keep the value they had.
double seek_to(double t) { return t > 0.0005 ? std::floor(t * 4) / 4 : 0; }

}  // namespace

double input_seek(const std::vector<RenderSegment>& segments) {
  if (segments.empty()) return 0;
  double first = std::numeric_limits<double>::infinity();
  for (const auto& s : segments) {
    const double a = finite_or(s.a, 0);
    // The frame on screen at a normal segment's start may have started
    // before it: read from where its own chain reads.
    first = std::min(first, slow(finite_or(s.velocidad, 1)) ? a - kSlowReadAhead
                                                            : a - kNormalReadBefore);
  }
  return seek_to(first);
}

long long slow_stretch_frames(const RenderSegment& segment, double clip_seconds) {
  const double s = finite_or(segment.a, 0);
  double e = finite_or(segment.b, 0);
  if (std::isfinite(clip_seconds) && clip_seconds > 0) e = std::min(e, clip_seconds);
  double v = finite_or(segment.velocidad, 1);
  if (!(v > 0)) v = 1;
  const double frames = std::max(0.0, e - s) / v * 60;
  return std::max(1LL, std::llround(std::min(frames, 1e12)));
}

std::vector<std::string> render_args(const std::filesystem::path& clip,
                                     const std::filesystem::path& output,
                                     const std::vector<RenderSegment>& segments,
                                     const ProbeInfo& probe, const ExportOptions& o) {
  return render_args(
      clip, output, segments, probe, o,
      segment_seams(shown_segments(segments, probe.duration), probe.frame_gap, o.slow_mode));
}

std::vector<std::string> render_args(const std::filesystem::path& clip,
                                     const std::filesystem::path& output,
                                     const std::vector<RenderSegment>& segments,
                                     const ProbeInfo& probe, const ExportOptions& o,
                                     const std::vector<SegmentSeam>& seams) {
  // The clip is read from the first kept moment on instead of decoding what
  // comes before it only to throw it away: the graph then sees the clip's
  // times shifted by the seek, and the microphone file moves with them.
  // (The seams were decided on the clip's own time line: their records hold
  // distances, the same on the shifted one.)
  const double seek = input_seek(segments);
  std::vector<RenderSegment> shifted = segments;
  for (auto& s : shifted) {
    s.a = finite_or(s.a, 0) - seek;
    s.b = finite_or(s.b, 0) - seek;
  }
  ProbeInfo shifted_probe = probe;
  if (shifted_probe.duration > 0) shifted_probe.duration = std::max(0.0, probe.duration - seek);
  FilterGraph graph = filter_graph(shifted, shifted_probe, o, seams);
  std::vector<std::string> args = {"-hide_banner", "-y", "-nostats", "-progress", "pipe:1"};
  if (seek > 0) args.insert(args.end(), {"-ss", f3(seek)});
  args.insert(args.end(), {"-i", path_to_utf8(clip)});
  if (o.microphone && o.microphone->archivo && o.audio_on) {
    const double shift = finite_or(o.microphone->desfase, 0) - seek;
    if (std::abs(shift) > 0.0005) {
      args.push_back("-itsoffset");
      args.push_back(f3(shift));
    }
    args.push_back("-i");
    args.push_back(path_to_utf8(*o.microphone->archivo));
  }
  for (const auto& song : o.music) {
    args.insert(args.end(), {"-stream_loop", "-1", "-i", path_to_utf8(song.archivo)});
  }
  for (const auto& [index, folder] : o.rife_outputs) {
    args.insert(args.end(), {"-framerate", "60", "-i", path_to_utf8(folder / "%08d.jpg")});
  }
  for (const auto& [index, file] : o.optical_outputs) {
    args.insert(args.end(), {"-i", path_to_utf8(file)});
  }
  if (graph.watermark_read) {
    args.insert(args.end(), {"-i", path_to_utf8(o.watermark_from)});
  } else if (o.watermark_on) {
    // One picture: the graph repeats it for as long as the logo moves.
    args.insert(args.end(), {"-framerate", "60", "-i", "marca.png"});
  }
  args.insert(args.end(), {"-filter_complex", graph.text, "-map", "[vout]"});
  if (graph.has_sound && o.sound_pcm) {
    args.insert(args.end(), {"-map", "[ac]", "-c:a", "pcm_s16le", "-ar", "48000"});
  } else if (graph.has_sound) {
    args.insert(args.end(), {"-map", "[ac]", "-c:a", "aac", "-b:a", "192k", "-ar", "48000"});
  } else {
    args.push_back("-an");
  }
  if (o.nvenc) {
    args.insert(args.end(),
                {"-c:v",     "h264_nvenc", "-preset",    "p5",   "-tune", "hq",       "-rc",
                 "vbr",      "-cq",        "19",         "-b:v", "0",     "-maxrate", "30M",
                 "-bufsize", "60M",        "-profile:v", "high", "-g",    "120"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "19", "-profile:v",
                             "high", "-g", "120"});
  }
  args.insert(args.end(), {"-r", "60"});
  if (o.faststart) args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(path_to_utf8(output));
  if (o.cover_second) {
    // Numbered pictures: the first frame as 0, the cover as 1; a cover that
    // is the first frame is the one picture, numbered 1. Every picture keeps
    // its own time: no frames repeated to fill the gap between them.
    const bool opening = cover_frame_index(*o.cover_second) > 0;
    args.insert(args.end(), {"-map", "[vcover]", "-fps_mode", "passthrough", "-frames:v",
                             opening ? "2" : "1", "-start_number", opening ? "0" : "1", "-q:v",
                             "2", kRenderCoverPattern});
  }
  if (graph.watermark_written) {
    // Uncompressed in NUT: read back, every frame is the one drawn.
    args.insert(args.end(), {"-map", "[mkw]", "-c:v", "rawvideo", "-f", "nut",
                             path_to_utf8(o.watermark_to)});
  }
  return args;
}

bool motion_interpolated(SlowFrameMode mode, double speed) {
  return slow(finite_or(speed, 1)) && (mode == SlowFrameMode::optico || mode == SlowFrameMode::ia);
}

std::vector<std::string> optical_part_args(const std::filesystem::path& clip,
                                           const RenderSegment& segment, const ProbeInfo& probe,
                                           ExportShape shape, const std::string& output,
                                           const std::string& progress,
                                           std::optional<FromNormal> from_normal) {
  return optical_chunk_args(clip, segment, probe, shape, OpticalChunk{}, output, progress,
                            from_normal);
}

std::vector<std::string> optical_chunk_args(const std::filesystem::path& clip,
                                            const RenderSegment& segment, const ProbeInfo& probe,
                                            ExportShape shape, const OpticalChunk& chunk,
                                            const std::string& output,
                                            const std::string& progress,
                                            std::optional<FromNormal> from_normal) {
  const double a = finite_or(segment.a, 0), b = finite_or(segment.b, 0);
  double v = finite_or(segment.velocidad, 1);
  if (!(v > 0)) v = 1;
  const long long frames = slow_stretch_frames(segment, probe.duration);
  // Read from a little before what the chunk's frames need (the chain's own
  // trim takes its frames from there), on whole quarter seconds as the
  // render's own seek; and a little after its end, never needed but cheap.
  const SlowStretchTimes on_clip =
      slow_stretch_times(a, b, v, frames, chunk, probe.frame_gap, from_normal);
  const double seek = seek_to(on_clip.history_from - 0.05);
  const SlowStretchTimes times =
      slow_stretch_times(a - seek, b - seek, v, frames, chunk, probe.frame_gap, from_normal);
  // One thread for everything: the stage already gives every core a chunk,
  // and a decoder's and an encoder's threads waiting on the filler's slow
  // frames only spend processor time (about a sixth of a chunk's), for the
  // very same frames.
  std::vector<std::string> args = {"-hide_banner", "-nostats", "-v",       "error",    "-y",
                                   "-progress",    progress,   "-filter_threads", "1"};
  if (seek > 0) args.insert(args.end(), {"-ss", f3(seek)});
  args.insert(args.end(),
              {"-t", f3(b - seek + 0.5), "-threads", "1", "-i", path_to_utf8(clip), "-an", "-sn",
               "-dn", "-filter:v",
               shape_filter(probe.width, probe.height, shape) + "," +
                   slow_picture_chain(times, SlowFrameMode::optico) + ",format=yuv420p,setsar=1",
               "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-threads", "1", output});
  return args;
}

namespace {

// A RIFE stretch's times: those every slow picture takes, of the whole
// stretch. RIFE is given the clip's frames from the one on screen at its
// first moment to the one after its last.
SlowStretchTimes rife_times(const RenderSegment& segment, const ProbeInfo& probe) {
  double v = finite_or(segment.velocidad, 1);
  if (!(v > 0)) v = 1;
  return slow_stretch_times(finite_or(segment.a, 0), finite_or(segment.b, 0), v,
                            slow_stretch_frames(segment, probe.duration), OpticalChunk{},
                            probe.frame_gap);
}
double rife_seek(const SlowStretchTimes& times) { return seek_to(times.slowed_from - 0.05); }

}  // namespace

std::vector<std::string> rife_extract_args(const std::filesystem::path& clip,
                                           const RenderSegment& segment, const ProbeInfo& probe,
                                           ExportShape shape, const std::string& pattern) {
  const double b = finite_or(segment.b, 0);
  const SlowStretchTimes times = rife_times(segment, probe);
  const double seek = rife_seek(times);
  std::vector<std::string> args = {"-hide_banner", "-v", "error", "-y"};
  if (seek > 0) args.insert(args.end(), {"-ss", f3(seek)});
  // From the frame shown at the start to the first ones past the end, each
  // once, as the clip has them; their times go to the standard output. A
  // stretch that reads to the clip's end gets its last frame again after
  // it, as the other kinds do: RIFE's frames then reach that last frame,
  // and the stretch holds it for what is left to fill.
  const bool to_clip_end = probe.duration > 0 && times.read_to >= probe.duration;
  const std::string end_copies =
      to_clip_end ? fmt(",tpad=stop={}:stop_mode=clone", kSlowEndCopies) : std::string();
  args.insert(args.end(),
              {"-to", f3(b + 0.5), "-i", path_to_utf8(clip), "-an", "-sn", "-dn", "-vf",
               fmt("{},trim=start={}:end={}{},metadata=mode=add:key=tlv_cuadro:value=1,"
                   "metadata=mode=print:file=-",
                   shape_filter(probe.width, probe.height, shape),
                   fixed(std::max(0.0, times.slowed_from - seek), 6),
                   fixed(times.slowed_to - seek, 6), end_copies),
               "-fps_mode", "passthrough", "-q:v", "2", "-start_number", "1", pattern});
  return args;
}

std::vector<double> printed_frame_times(std::string_view text) {
  std::vector<double> times;
  constexpr std::string_view key = "pts_time:";
  for (std::size_t at = text.find(key); at != std::string_view::npos;
       at = text.find(key, at + key.size())) {
    const std::size_t from = at + key.size();
    std::size_t to = from;
    while (to < text.size() && text[to] != '\n' && text[to] != '\r' && text[to] != ' ') ++to;
    double value = 0;
    const std::string number(text.substr(from, to - from));
    char* parsed_end = nullptr;
    value = std::strtod(number.c_str(), &parsed_end);
    if (parsed_end != number.c_str() && std::isfinite(value)) times.push_back(value);
  }
  return times;
}

std::optional<RifeCount> rife_count(const RenderSegment& segment, const ProbeInfo& probe,
                                    const std::vector<double>& times,
                                    std::optional<FromNormal> from_normal) {
  if (times.size() < 2) return std::nullopt;
  // The times are the extraction's, which reads from its seek on.
  const double a = finite_or(segment.a, 0) - rife_seek(rife_times(segment, probe));
  double v = finite_or(segment.velocidad, 1);
  if (!(v > 0)) v = 1;
  const double n = static_cast<double>(times.size());
  // The frames as RIFE takes them: evenly spaced, each lasting the mean gap.
  const double gap = (times.back() - times.front()) / (n - 1);
  if (!(gap > 0)) return std::nullopt;
  RifeCount count;
  count.frames = slow_stretch_frames(segment, probe.duration);
  count.asked = std::max(1LL, std::llround(std::min(n * gap * 60 / v, 1e9)));
  const double step = n * gap / static_cast<double>(count.asked);  // of the clip, per frame made
  count.first = std::max(0LL, std::llround((a - times.front()) / step));
  // The last frame shown lies at or before the last frame given: past it
  // RIFE only repeats that frame.
  const double last = static_cast<double>(count.first + count.frames - 1) * step / gap;
  if (count.first + count.frames > count.asked || last > n - 1 + 1e-6) return std::nullopt;
  for (long long j = 0; j < count.frames; ++j) count.picks.push_back(count.first + j);
  // Given frame i is RIFE's frame i x asked / n. Catching up needs the
  // given frames to come slower than the frames made (as the filler's
  // catch-up: see SlowStretchTimes).
  const double made_per_given = static_cast<double>(count.asked) / n;
  if (!from_normal || !(made_per_given > kClearlySlower)) return count;
  auto on_screen = std::upper_bound(times.begin(), times.end(), a + kOnScreenSlack);
  if (on_screen == times.begin()) return count;
  // The stretch's first frame as the render takes it (stretch_first_frame):
  // the clip's frame on screen, or the next one where that is the one
  // normal speed ended on and the next comes within the stretch's first step.
  if (*(on_screen - 1) <= a - from_normal->normal_until && on_screen != times.end() &&
      *on_screen < a + v / 60) {
    ++on_screen;
  }
  const auto given = static_cast<double>(on_screen - times.begin() - 1);
  for (std::size_t j = 1; j < count.picks.size(); ++j) {
    const long long nearest =
        std::llround((given + static_cast<double>(j)) * made_per_given);
    if (nearest >= count.picks[j]) break;
    count.picks[j] = nearest;
  }
  // The first frame gives way to the one on screen (see the render's
  // graph): it only has to come before the second.
  if (count.picks.size() > 1) count.picks[0] = std::min(count.picks[0], count.picks[1] - 1);
  return count;
}

namespace {

// One slow part as the planner sees it: its output frames and what the
// motion search over each frame before a chunk's own costs, per frame made
// before it.
struct PlanPart {
  double frames = 1;
  double search = 0;
};

// Where chunk j of c starts, in frames of the part: the borders that give
// every chunk the same cost, its own frames plus the search over the part's
// frames before it (with no search, equal chunks).
double chunk_border(const PlanPart& p, std::size_t j, std::size_t c) {
  if (j >= c) return p.frames;
  if (p.search < 1e-9) return p.frames * static_cast<double>(j) / static_cast<double>(c);
  const double keep = 1 - p.search;
  return p.frames * (1 - std::pow(keep, static_cast<double>(j))) /
         (1 - std::pow(keep, static_cast<double>(c)));
}

// The cost of each of the part's c chunks, in frames made, less their start.
double chunk_cost(const PlanPart& p, std::size_t c) { return chunk_border(p, 1, c); }

// Each part's chunk count when no chunk is to cost more than `size` frames
// (as few as that allows, none under kOpticalChunkFrames frames, at least one).
std::vector<std::size_t> counts_for(const std::vector<PlanPart>& parts, double size) {
  std::vector<std::size_t> counts;
  for (const PlanPart& p : parts) {
    std::size_t c = 1;
    auto smallest_fits = [&](std::size_t n) {
      return p.frames - chunk_border(p, n - 1, n) >= kOpticalChunkFrames - 1e-9;
    };
    while (chunk_cost(p, c) > size + 1e-9 && smallest_fits(c + 1) && c < 4096) ++c;
    counts.push_back(c);
  }
  return counts;
}

// When the last core finishes, in frames, with the chunks started costliest
// first, each on the core that is free first, each costing its frames, the
// search before them and the chunk's own start.
double finish_of(const std::vector<PlanPart>& parts, const std::vector<std::size_t>& counts,
                 unsigned cores) {
  std::vector<double> chunks;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    for (std::size_t j = 0; j < counts[k]; ++j) {
      chunks.push_back(chunk_cost(parts[k], counts[k]) + kOpticalChunkStartFrames);
    }
  }
  std::sort(chunks.begin(), chunks.end(), std::greater<>());
  std::vector<double> load(std::max(1u, cores), 0.0);
  for (double c : chunks) *std::min_element(load.begin(), load.end()) += c;
  return *std::max_element(load.begin(), load.end());
}

}  // namespace

std::vector<OpticalPlanChunk> optical_chunk_plan(const std::vector<double>& part_frames,
                                                 unsigned cores,
                                                 const std::vector<double>& part_reads) {
  std::vector<PlanPart> parts;
  for (std::size_t k = 0; k < part_frames.size(); ++k) {
    PlanPart p;
    p.frames = std::max(1.0, finite_or(part_frames[k], 1));
    const double reads = k < part_reads.size() ? finite_or(part_reads[k], 0) : 0;
    p.search = std::clamp(kOpticalSearchShare * reads, 0.0, 0.5);
    parts.push_back(p);
  }
  // Candidate chunk costs: every part divided into 1 to `cores` chunks. The
  // one whose chunks, queued costliest first, leave the cores done soonest
  // wins; among equals the one with fewer chunks (less work in all).
  std::vector<std::size_t> best(parts.size(), 1);
  if (cores > 1) {
    double best_finish = finish_of(parts, best, cores);
    std::size_t best_chunks = parts.size();
    for (const PlanPart& p : parts) {
      for (unsigned j = 2; j <= cores; ++j) {
        const std::vector<std::size_t> counts = counts_for(parts, chunk_cost(p, j));
        const double finish = finish_of(parts, counts, cores);
        std::size_t chunks = 0;
        for (std::size_t c : counts) chunks += c;
        if (finish < best_finish - 1e-9 ||
            (finish < best_finish + 1e-9 && chunks < best_chunks)) {
          best_finish = finish;
          best_chunks = chunks;
          best = counts;
        }
      }
    }
  }
  std::vector<OpticalPlanChunk> plan;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const PlanPart& part = parts[k];
    const std::size_t c = best[k];
    for (std::size_t j = 0; j < c; ++j) {
      OpticalPlanChunk chunk;
      chunk.part = k;
      chunk.whole = c == 1;
      chunk.chunk.first = std::llround(chunk_border(part, j, c));
      if (j + 1 < c) chunk.chunk.end = std::llround(chunk_border(part, j + 1, c));
      const double first = static_cast<double>(chunk.chunk.first);
      chunk.frames = std::max(
          1.0, (chunk.chunk.end ? static_cast<double>(*chunk.chunk.end) : part.frames) - first);
      chunk.cost = chunk.frames + part.search * first + kOpticalChunkStartFrames;
      plan.push_back(chunk);
    }
  }
  return plan;
}

std::vector<std::size_t> optical_start_order(const std::vector<OpticalPlanChunk>& plan) {
  std::vector<std::size_t> order(plan.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return plan[a].cost > plan[b].cost;
  });
  return order;
}

}  // namespace tlv::ffmpeg
