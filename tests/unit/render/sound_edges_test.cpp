// Renders read back at their edges: a clip whose sound stops before its
// picture, the blurred shape's length against the cropped ones, and the
// text a failed ffmpeg run leaves for the user.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "exporting/exporting.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/graph.h"
#include "ffmpeg/run.h"
#include "media_fixture.h"

using namespace render_test;
using namespace tlv;
using namespace tlv::exporting;

namespace {

constexpr double kFrame = 1.0 / 60;

std::string tool_output(const std::string& program, const std::vector<std::string>& args) {
  tlv::os::SpawnOptions o;
  o.program = program;
  o.args = args;
  auto r = tlv::os::run_capture(o, tlv::test::kToolBound);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  return r ? r->out : std::string();
}

// The video's sound, mono, 48 kHz.
std::vector<float> sound_of(const fs::path& video) {
  const std::string bytes =
      tool_output("ffmpeg", {"-hide_banner", "-v", "error", "-i", video.string(), "-map", "0:a",
                             "-ac", "1", "-ar", "48000", "-f", "f32le", "-"});
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The loudest sample from `from` to `to` seconds.
float peak(const std::vector<float>& sound, double from, double to) {
  float most = 0;
  const auto a = static_cast<std::size_t>(std::max(0.0, from) * 48000);
  const auto b = std::min(sound.size(), static_cast<std::size_t>(std::max(0.0, to) * 48000));
  for (std::size_t k = a; k < b; ++k) most = std::max(most, std::abs(sound[k]));
  return most;
}

// Seconds of the end of the last 1 ms block whose peak reaches `level`.
double loud_until(const std::vector<float>& sound, double level) {
  double last = -1;
  for (std::size_t at = 0; at + 48 <= sound.size(); at += 48) {
    if (peak(sound, at / 48000.0, (at + 48) / 48000.0) >= level) last = (at + 48) / 48000.0;
  }
  return last;
}

long long frame_count(const fs::path& video) {
  const std::string out =
      tool_output("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                              "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                              video.string()});
  return std::atoll(out.c_str());
}

// A 30 fps clip of 4 s whose sound (a steady 440 Hz tone) stops at 2.4 s,
// as a recording whose sound ends before its picture.
constexpr double kSoundEnd = 2.4;
fs::path make_short_sound_clip(const fs::path& dir) {
  const fs::path out = dir / "sonido_corto.mp4";
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=4",
          "-f", "lavfi", "-i", "aevalsrc='0.25*sin(2*PI*440*t)':s=48000:d=2.4", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
          out.string()});
  return out;
}

class SoundEdges : public MediaTest {
 protected:
  Status render(const fs::path& clip, const std::vector<RenderSegment>& segments,
                ExportOptions options, const fs::path& output, const std::string& key) {
    jobs::job_register(key, "exportar", key, std::nullopt);
    auto probe = ffmpeg::media_probe(clip, ffmpeg::kProbeLimit, {});
    EXPECT_TRUE(probe);
    fs::path work = work_folder_prepare(key, options);
    return render_clip(key, clip, output, segments, *probe, options, work, 5, 88);
  }
};

ExportOptions plain(bool grave) {
  ExportOptions o;
  o.shape = ExportShape::horizontal;
  o.slow_mode = SlowFrameMode::mezcla;
  o.grave_audio = grave;
  o.signature_on = o.watermark_on = false;
  return o;
}

}  // namespace

TEST_F(SoundEdges, SoundEndingBeforeThePictureIsSilenceUnderTheRest) {
  const fs::path clip = make_short_sound_clip(root);
  // Normal and slow parts, one slowed across the sound's end, the others
  // wholly past it.
  const std::vector<RenderSegment> segments = {
      {1.9, 2.2, 1}, {2.2, 2.6, 0.35}, {2.6, 2.9, 1}, {2.9, 3.3, 0.35}, {3.3, 3.6, 1}};
  double planned = 0;
  for (const RenderSegment& s : segments) {
    planned += s.velocidad < 1 ? ffmpeg::slow_stretch_frames(s, 4) * kFrame : s.b - s.a;
  }
  // Where the sound's end falls in the video: inside the first slow part.
  const double silent_from = (2.2 - 1.9) + (kSoundEnd - 2.2) / 0.35;

  // A microphone file that sounds (2 kHz) over the whole range, and a song.
  const fs::path mic = root / "microfono.wav";
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
          "aevalsrc='0.25*sin(2*PI*2000*t)':s=48000:d=4", mic.string()});
  const fs::path song = root / "cancion.m4a";
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
          "sine=frequency=660:sample_rate=44100:duration=6", "-c:a", "aac", song.string()});

  struct Case {
    const char* name;
    bool grave, microphone, with_song;
  } cases[] = {
      {"lowered", true, false, false},
      {"own pitch", false, false, false},
      {"microphone", true, true, false},
      {"song", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportOptions o = plain(c.grave);
    if (c.microphone) o.microphone = ffmpeg::MicTrack{mic, std::nullopt, 0};
    if (c.with_song) o.music.push_back({song, {}, 0, 0.8, false});
    const fs::path out = root / ("corto_" + std::to_string(&c - cases) + ".mp4");
    const Status made = render(clip, segments, o, out, "corto");
    ASSERT_TRUE(made) << made.error();
    const StreamFacts facts = probe_output(out);
    EXPECT_NEAR(facts.video_seconds, planned, kFrame + 0.002);
    EXPECT_NEAR(facts.audio_seconds, facts.video_seconds, kFrame + 0.002);
    if (c.with_song) continue;
    const std::vector<float> sound = sound_of(out);
    if (c.microphone) {
      // The microphone goes on where the game's sound has ended.
      EXPECT_GT(peak(sound, silent_from + 0.1, planned - 0.1), 0.15f);
      continue;
    }
    // The tone stops where the clip's sound stops, in step with the
    // picture; silence after it, to the end.
    EXPECT_GT(peak(sound, silent_from - 0.2, silent_from - 0.05), 0.15f);
    EXPECT_NEAR(loud_until(sound, 0.1), silent_from, kFrame);
    EXPECT_LT(peak(sound, silent_from + 0.03, planned), 0.01f);
  }
}

TEST_F(SoundEdges, TheBlurredShapeIsAsLongAsTheCroppedOnes) {
  const fs::path clip = make_clip(root, 640, 360, 3);
  const std::vector<RenderSegment> segments = {{0.5, 1.2, 1}, {1.2, 1.6, 0.5}, {1.6, 2.3, 1}};
  struct Shape {
    ExportShape shape;
    const char* name;
  } shapes[] = {{ExportShape::recorte, "recorte"},
                {ExportShape::difuminado, "difuminado"},
                {ExportShape::horizontal, "horizontal"}};
  for (const bool watermark : {false, true}) {
    std::vector<long long> frames;
    for (const Shape& s : shapes) {
      SCOPED_TRACE(std::string(s.name) + (watermark ? " with the watermark" : ""));
      ExportOptions o = plain(true);
      o.shape = s.shape;
      o.watermark_on = watermark;
      const fs::path out = root / (std::string(s.name) + (watermark ? "_marca" : "") + ".mp4");
      const Status made = render(clip, segments, o, out, std::string("forma_") + s.name);
      ASSERT_TRUE(made) << made.error();
      frames.push_back(frame_count(out));
      const StreamFacts facts = probe_output(out);
      EXPECT_NEAR(facts.audio_seconds, static_cast<double>(frames.back()) * kFrame, 0.004);
    }
    EXPECT_EQ(frames[1], frames[0]);
    EXPECT_EQ(frames[2], frames[0]);
  }
}

// ffmpeg names the cause of a failure, then closes its encoders and prints
// their statistics, then "Conversion failed!": the user is told the cause.
TEST(FailureDetail, TheErrorLineNotTheClosingStatistics) {
  struct Case {
    const char* log;
    const char* detail;
  } cases[] = {
      {"Stream mapping:\n"
       "[Parsed_atrim_12 @ 0x55d1c0] Invalid sample range\n"
       "Error while filtering: Invalid argument\n"
       "frame=  176 fps=176 q=-1.0 Lsize=     251kB time=00:00:02.91 bitrate= 705.0kbits/s\n"
       "video:231kB audio:17kB subtitle:0kB other streams:0kB global headers:0kB muxing "
       "overhead: 1.475285%\n"
       "[libx264 @ 0x55d1] frame I:1     Avg QP:20.00  size:  9359\n"
       "[libx264 @ 0x55d1] mb P  I16..4:  4.5%  0.0%  0.0%  P16..4: 25.9%    skip:69.6%\n"
       "[libx264 @ 0x55d1] coded y,uvDC,uvAC intra: 10.6% 35.3% 18.6% inter: 10.0% 23.2%\n"
       "[libx264 @ 0x55d1] kb/s:964.21\n"
       "[aac @ 0x55d2] Qavg: 211.344\n"
       "Conversion failed!\n",
       "[Parsed_atrim_12 @ 0x55d1c0] Invalid sample range | Error while filtering: Invalid "
       "argument | Conversion failed!"},
      // Lines that only look like figures stay.
      {"[mp4 @ 0x1] Non-monotonous DTS; previous: 71744, current: 12; changing to 71745.\n"
       "[out @ 0x2] Error: 12\n"
       "Conversion failed!\n",
       "[mp4 @ 0x1] Non-monotonous DTS; previous: 71744, current: 12; changing to 71745. | "
       "[out @ 0x2] Error: 12 | Conversion failed!"},
      {"[aac @ 0x3] Unsupported channel layout \"1 channels\"\n[aac @ 0x3] Qavg: nan\n"
       "[aac @ 0x3] 3 frames left in the queue on closing\nConversion failed!\n",
       "[aac @ 0x3] Unsupported channel layout \"1 channels\" | Conversion failed!"},
      {"a\n\n   \nb\r\nc\nd\n", "b | c | d"},
  };
  for (const Case& c : cases) EXPECT_EQ(ffmpeg::failure_detail(c.log), c.detail) << c.log;
}

class FailureText : public MediaTest {};

TEST_F(FailureText, AFailedRunShowsFfmpegsErrorLine) {
  // A stand-in ffmpeg that fails as the encoder closes: its error line,
  // then the statistics.
  const fs::path fake = root / "falso";
  fs::create_directories(fake);
  std::ofstream(fake / "ffmpeg") << "#!/bin/sh\n"
                                    "echo 'Input #0, mov,mp4,m4a,3gp,3g2,mj2' >&2\n"
                                    "echo '[Parsed_concat_9 @ 0x55d3] Input link parameters do "
                                    "not match' >&2\n"
                                    "echo '[libx264 @ 0x55d1] kb/s:964.21' >&2\n"
                                    "echo '[aac @ 0x55d2] Qavg: 211.344' >&2\n"
                                    "echo 'Conversion failed!' >&2\n"
                                    "exit 1\n";
  fs::permissions(fake / "ffmpeg", fs::perms::owner_all);
  const std::string path = os::env_get("PATH").value_or("");
  os::env_set("PATH", fake.string() + ":" + path);
  jobs::job_register("k", "exportar", "t", std::nullopt);
  const Status faked = ffmpeg::ffmpeg_run("k", {"-version"}, root, std::nullopt);
  os::env_set("PATH", path);
  ASSERT_FALSE(faked);
  // The input's header before them is no part of the reason.
  EXPECT_EQ(faked.error(),
            "ffmpeg falló: [Parsed_concat_9 @ 0x55d3] Input link parameters do not match | "
            "Conversion failed!");

  // The real one, failing while it encodes (the sound turns into numbers
  // the encoder refuses): the cause, not the statistics that follow it.
  const fs::path clip = make_clip(root, 320, 180, 1);
  const Status real = ffmpeg::ffmpeg_run(
      "k",
      {"-hide_banner", "-nostats", "-y", "-i", clip.string(), "-filter_complex",
       "[0:a]aeval='if(gte(t,0.5),log(-1),val(0))':c=same,aformat=channel_layouts=mono[a]", "-map",
       "0:v", "-map", "[a]", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
       (root / "fallido.mp4").string()},
      root, std::nullopt);
  ASSERT_FALSE(real);
  EXPECT_NE(real.error().find("Input contains (near) NaN"), std::string::npos) << real.error();
  EXPECT_EQ(real.error().find("Qavg"), std::string::npos) << real.error();
}
