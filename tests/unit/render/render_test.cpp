#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <thread>

#include "base/owner.h"
#include "base/settings.h"
#include "base/sweep.h"
#include "exporting/exporting.h"
#include "exporting/outputs.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/graph.h"
#include "ffmpeg/run.h"
#include "media_fixture.h"
#include "support/psnr.h"
#include "support/wait.h"

using namespace render_test;
using namespace tlv;
using namespace tlv::exporting;

class RenderFrame : public MediaTest {};

TEST_F(RenderFrame, OutputNamesNeverReuseAnExistingVideo) {
  auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
  EXPECT_EQ(*output_path_free(root / "x.mp4"), root / "x.mp4");
  touch(root / "x.mp4");
  touch(root / "x_2.mp4");
  EXPECT_EQ(*output_path_free(root / "x.mp4"), root / "x_3.mp4");
  touch(root / "clip.mov");
  EXPECT_EQ(*output_path_free(root / "clip.mov"), root / "clip_2.mp4");
  touch(root / "y.mp4");
  for (int n = 2; n <= 999; ++n) touch(root / ("y_" + std::to_string(n) + ".mp4"));
  EXPECT_FALSE(output_path_free(root / "y.mp4"));

  // A running copy rendering "z.mp4" holds that name while its temporary
  // exists (another copy must not rename its video over it); a dead copy's
  // or an older build's temporary holds none.
  touch(render_temporary_path(root / "z.mp4"));
  EXPECT_EQ(*output_path_free(root / "z.mp4"), root / "z_2.mp4");
  const CopyOwner self = this_copy();
  touch(root / ("w." + owner_tag({self.pid, self.started ^ 1u}) + ".0123456789abcdef.tmp.mp4"));
  touch(root / "w.0123456789abcdef.tmp.mp4");
  EXPECT_EQ(*output_path_free(root / "w.mp4"), root / "w.mp4");
}

TEST_F(RenderFrame, WorkFolderFollowsTheSwitches) {
  ExportOptions both_off;
  both_off.signature_on = both_off.watermark_on = false;
  fs::path folder = work_folder_prepare("exportar:vertical:a/b", both_off);
  // Named for this copy too, so that another copy exporting the same clip
  // prepares a folder of its own.
  EXPECT_EQ(folder, data_dir() / "trabajo" /
                        ("exportar_vertical_a_b." + owner_tag(this_copy())));
  // Empty but for the mark that names this copy as its owner.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_EQ(work_folder_owners(folder), std::vector{this_copy()});

  ASSERT_TRUE(setting_set("general", "firma", "  100% \\ yo  "));
  ExportOptions signature_only;
  signature_only.watermark_on = false;
  folder = work_folder_prepare("k", signature_only);
  EXPECT_TRUE(fs::exists(folder / "font.ttf"));
  EXPECT_FALSE(fs::exists(folder / "marca.png"));
  EXPECT_EQ(*read_file_bytes(folder / "firma.txt"), "100\\% \\\\ yo");
  EXPECT_TRUE(signature_only.signature_on);

  ExportOptions both_on;
  folder = work_folder_prepare("k", both_on);
  EXPECT_TRUE(both_on.watermark_on);
  EXPECT_EQ(*read_file_bytes(folder / "marca.txt"), "TOLVANA");
  EXPECT_TRUE(fs::file_size(folder / "marca.png") > 1000);
}

TEST_F(RenderFrame, OptionsFromSettings) {
  struct Case {
    const char* key;
    const char* value;
    const char* format;
    bool (*check)(const ExportOptions&);
  } cases[] = {
      {"formato_vertical", "difuminado", "horizontal",
       [](const ExportOptions& o) { return o.shape == ExportShape::horizontal; }},
      {"formato_vertical", "difuminado", "vertical",
       [](const ExportOptions& o) { return o.shape == ExportShape::difuminado; }},
      {"cuadros_lentos", "Mezcla", "vertical",
       [](const ExportOptions& o) { return o.slow_mode == SlowFrameMode::ia; }},
      {"cuadros_lentos", "óptico", "vertical",
       [](const ExportOptions& o) { return o.slow_mode == SlowFrameMode::optico; }},
      {"codificador", "nvenc", "vertical", [](const ExportOptions& o) { return o.nvenc; }},
      {"audio", "sin_audio", "vertical", [](const ExportOptions& o) { return !o.audio_on; }},
      {"audio_lento", "normal", "vertical", [](const ExportOptions& o) { return !o.grave_audio; }},
      {"marca_animada", "no", "vertical", [](const ExportOptions& o) { return !o.watermark_on; }},
  };
  for (const auto& c : cases) {
    fs::remove(data_dir() / "tolvana.ini");
    ASSERT_TRUE(setting_set("video", c.key, c.value));
    EXPECT_TRUE(c.check(export_options_load(c.format))) << c.key << "=" << c.value;
  }
  ASSERT_TRUE(setting_set("general", "firma", "   "));
  EXPECT_FALSE(export_options_load("vertical").signature_on);
}

TEST_F(RenderFrame, SlotQueuesAndACancelledWaiterLeavesAtOnce) {
  jobs::job_register("a", "exportar", "a", std::nullopt);
  jobs::job_register("b", "exportar", "b", std::nullopt);
  auto first = render_queue_wait("a");
  ASSERT_TRUE(first);
  EXPECT_EQ(jobs::job_record("a")->etapa, "En cola: esperando a que termine el otro video");
  std::atomic<bool> acquired{false};
  Result<RenderGuard> second = fail("");
  std::thread waiter([&] {
    second = render_queue_wait("b");
    acquired = true;
  });
  // Until the waiter is in the queue, however long the machine takes.
  for (int i = 0; i < 60'000 && jobs::job_record("b")->etapa.empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(jobs::job_record("b")->etapa.empty());
  EXPECT_FALSE(acquired.load());  // the slot is held
  jobs::job_cancel("b");
  // A cancel ends the wait at once, while the first job still renders.
  for (int i = 0; i < 60'000 && !acquired.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(acquired.load());
  EXPECT_TRUE(first->owns_lock());
  first->unlock();
  waiter.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Cancelado");
  auto again = render_queue_wait("a");  // the slot is free again
  EXPECT_TRUE(again);
}

TEST_F(RenderFrame, CleanupRemovesTheWorkFolderOnlyAfterAFailure) {
  fs::path work = root / "w";
  fs::create_directories(work);
  std::ofstream(root / "v.mp4") << "x";
  EXPECT_TRUE(render_cleanup("k", root / "v.mp4", work, {}));
  EXPECT_TRUE(fs::exists(root / "v.mp4"));
  EXPECT_TRUE(fs::exists(work));
  jobs::job_register("k", "exportar", "k", std::nullopt);
  jobs::job_cancel("k");
  auto r = render_cleanup("k", root / "v.mp4", work, fail("Cancelado"));
  EXPECT_EQ(r.error(), "Cancelado");
  // The step wrote only its temporary: a file at the output's name is not
  // the job's to remove.
  EXPECT_TRUE(fs::exists(root / "v.mp4"));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_NE(read_file_bytes(data_dir() / "tolvana.log")->find("[EXPORTAR] cancelado: "),
            std::string::npos);
}

TEST(JpgCount, Extensions) {
  fs::path dir = fresh_folder("jpg");
  for (const char* name : {"a.jpg", "b.JPG", "c.JpG", ".jpg", "d.jpeg", "e.jpg.png", "f"})
    std::ofstream(dir / name) << "x";
  EXPECT_EQ(jpg_count(dir), 3u);
  EXPECT_EQ(jpg_count(dir / "missing"), 0u);
  fs::remove_all(dir);
}

// ---- real renders -----------------------------------------------------------

class RenderClip : public MediaTest {
 protected:
  Status render(const fs::path& clip, const std::vector<RenderSegment>& segments,
                ExportOptions options, const fs::path& output, const std::string& key = "r") {
    jobs::job_register(key, "exportar", key, std::nullopt);
    auto probe = ffmpeg::media_probe(clip, ffmpeg::kProbeLimit, {});
    EXPECT_TRUE(probe);
    fs::path work = work_folder_prepare(key, options);
    return render_clip(key, clip, output, segments, *probe, options, work, 5, 88);
  }
  static double length(const std::vector<RenderSegment>& segments) {
    double t = 0;
    for (const auto& s : segments) t += (s.b - s.a) / s.velocidad;
    return t;
  }
};

TEST_F(RenderClip, ShapesAndSourceSizes) {
  struct Source {
    int w, h;
  } sources[] = {{1920, 1080}, {2560, 1080}, {1440, 1080}};
  struct Shape {
    ExportShape shape;
    const char* name;
    int out_w, out_h;
  } shapes[] = {
      {ExportShape::recorte, "recorte", 1080, 1920},
      {ExportShape::difuminado, "difuminado", 1080, 1920},
      {ExportShape::horizontal, "horizontal", 1920, 1080},
  };
  const std::vector<RenderSegment> segs = {{0.1, 0.9, 1}};
  for (const auto& source : sources) {
    fs::path clip = make_clip(root, source.w, source.h, 1.0);
    for (const auto& c : shapes) {
      ExportOptions o;
      o.shape = c.shape;
      o.slow_mode = SlowFrameMode::no;
      const std::string name = std::to_string(source.w) + "_" + c.name;
      fs::path out = root / ("out_" + name + ".mp4");
      auto r = render(clip, segs, o, out);
      ASSERT_TRUE(r) << name << ": " << r.error();
      auto facts = probe_output(out);
      EXPECT_EQ(facts.width, c.out_w) << name;
      EXPECT_EQ(facts.height, c.out_h) << name;
      EXPECT_EQ(facts.rate, "60/1") << name;
      EXPECT_NEAR(facts.video_seconds, length(segs), 0.05) << name;
      EXPECT_NEAR(facts.audio_seconds, length(segs), 0.05) << name;
      fs::remove(out);
    }
    fs::remove(clip);
  }
}

TEST_F(RenderClip, SlowModesSongsAndSilence) {
  fs::path clip = make_clip(root, 640, 360, 1.5);
  fs::path silent = make_clip(root, 640, 360, 1.5, false);
  fs::path song = root / "song.m4a";
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
          "sine=frequency=660:sample_rate=44100:duration=0.4", "-c:a", "aac", song.string()});
  std::vector<RenderSegment> segs = {{0.1, 0.5, 1}, {0.5, 0.7, 0.35}, {0.7, 1.2, 1}};
  struct Case {
    const char* name;
    SlowFrameMode mode;
    bool with_song;
    bool audio_on;
    bool silent_clip;
    bool expect_sound;
  } cases[] = {
      {"mezcla", SlowFrameMode::mezcla, false, true, false, true},
      {"optico", SlowFrameMode::optico, false, true, false, true},
      {"cancion corta", SlowFrameMode::no, true, true, false, true},
      {"sin audio", SlowFrameMode::no, false, false, false, false},
      {"clip mudo", SlowFrameMode::no, false, true, true, false},
      {"clip mudo con cancion", SlowFrameMode::no, true, true, true, true},
  };
  for (const auto& c : cases) {
    ExportOptions o;
    o.slow_mode = c.mode;
    o.audio_on = c.audio_on;
    if (c.with_song) o.music.push_back({song, {}, 0, 0.8, false});
    fs::path out = root / (std::string(c.name) + ".mp4");
    auto r = render(c.silent_clip ? silent : clip, segs, o, out);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    auto facts = probe_output(out);
    EXPECT_NEAR(facts.video_seconds, length(segs), 0.05) << c.name;
    if (c.expect_sound) {
      EXPECT_NEAR(facts.audio_seconds, length(segs), 0.05) << c.name;
    } else {
      EXPECT_LT(facts.audio_seconds, 0) << c.name;
    }
  }
}

// A soundless clip gets made silence: it lasts as long as the picture, or a
// montage that joins the part would show a picture gap where the sound runs on.
TEST_F(RenderClip, ASoundlessClipsSilenceIsAsLongAsItsPicture) {
  // 30 fps like a recording, no sound.
  const fs::path clip = root / "mudo_30.mp4";
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
          "testsrc2=s=320x180:r=30:d=4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
          "yuv420p", clip.string()});
  struct Case {
    const char* name;
    std::vector<RenderSegment> segments;
    bool song;
  } cases[] = {
      {"up to the clip's end", {{1.234, 4.0, 1}}, false},
      {"slow part up to the end", {{0.517, 2.9, 1}, {2.9, 4.0, 0.35}}, false},
      {"range past the end", {{2.2, 4.6, 1}}, false},
      {"a song over the silence", {{1.234, 4.0, 1}}, true},
  };
  fs::path song = root / "cancion.m4a";
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
          "sine=frequency=660:sample_rate=44100:duration=6", "-c:a", "aac", song.string()});
  for (const Case& c : cases) {
    ExportOptions o;
    o.slow_mode = SlowFrameMode::mezcla;
    o.silent_track = true;
    if (c.song) o.music.push_back({song, {}, 0, 0.8, false});
    const fs::path out = root / (std::string("parte_") + std::to_string(&c - cases) + ".mp4");
    auto r = render(clip, c.segments, o, out, "mudo");
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    const StreamFacts facts = probe_output(out);
    ASSERT_GT(facts.audio_seconds, 0) << c.name;
    // Equal within one frame at 60 fps.
    EXPECT_NEAR(facts.video_seconds, facts.audio_seconds, 1.0 / 60 + 0.002) << c.name;
  }
}

TEST_F(RenderClip, NvencFailureIsRetriedOnX264) {
  fs::path clip = make_clip(root, 640, 360, 1);
  ExportOptions o;
  o.slow_mode = SlowFrameMode::no;
  o.nvenc = true;
  fs::path out = root / "nvenc.mp4";
  auto r = render(clip, {{0, 0.8, 1}}, o, out);
  ASSERT_TRUE(r) << r.error();
  EXPECT_NE(read_file_bytes(data_dir() / "tolvana.log")->find("NVENC falló; reintento"),
            std::string::npos);
  EXPECT_EQ(jobs::job_record("r")->etapa, "Creando el video (procesador)");
}

TEST_F(RenderClip, FakeRifeFramesAndFallbacks) {
  fs::path rife = root / "rife";
  install_fake_rife(rife);
  os::env_set("TLV_RIFE", rife.string());
  fs::path clip = make_clip(root, 640, 360, 1.5);
  std::vector<RenderSegment> segs = {{0.1, 0.5, 1}, {0.5, 0.7, 0.35}, {0.7, 1.0, 1}};
  for (const char* mode : {"bien", "corto", "falla"}) {
    os::env_set("FAKE_RIFE", mode);
    ExportOptions o;
    o.slow_mode = SlowFrameMode::ia;
    fs::path out = root / (std::string(mode) + ".mp4");
    auto r = render(clip, segs, o, out, mode);
    ASSERT_TRUE(r) << mode << ": " << r.error();
    EXPECT_NEAR(probe_output(out).video_seconds, length(segs), 0.05) << mode;
    EXPECT_FALSE(fs::exists(job_work_folder(mode) / "rife1")) << mode;
  }
  os::env_unset("TLV_RIFE");
  os::env_unset("FAKE_RIFE");
  std::string log = *read_file_bytes(data_dir() / "tolvana.log");
  EXPECT_NE(log.find("[RIFE] tramo 1: "), std::string::npos);
  // Given the clip's 14 frames from 0.4833 s to 0.7 s (one frame gap
  // either side of the moments the stretch shows, as every slow picture
  // reads), RIFE is asked for one frame every 0.35 / 60 s over them:
  // round(14 / 60 / (0.35 / 60)) = 40, of which the stretch shows 34.
  EXPECT_NE(log.find(" 14 → 40 cuadros en "), std::string::npos) << log;
  EXPECT_NE(log.find("falló (39/40 cuadros)"), std::string::npos);
  EXPECT_NE(log.find("falló (0/40 cuadros) vkCreateInstance failed → uso la interpolación"),
            std::string::npos);
}

TEST_F(RenderClip, CancelDuringALongEncode) {
  fs::path clip = make_clip(root, 320, 180, 60, false);
  ExportOptions o;
  o.slow_mode = SlowFrameMode::no;
  fs::path out = root / "largo.mp4";
  jobs::job_register("largo", "exportar", "largo", std::nullopt);
  auto probe = ffmpeg::media_probe(clip, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe);
  fs::path work = work_folder_prepare("largo", o);
  Status result;
  std::thread job([&] {
    result = render_cleanup("largo", out, work,
                            render_clip("largo", clip, out, {{0, 60, 1}}, *probe, o, work, 5, 88));
  });
  for (int i = 0; i < 12'000; ++i) {
    auto record = jobs::job_record("largo");
    if (record && record->pct > 5) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  jobs::job_cancel("largo");
  job.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cancelado");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(work));
}

namespace {

// The silent stretches of a video's sound, as (start, end) in seconds.
std::vector<std::pair<double, double>> silences(const fs::path& file) {
  tlv::os::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner", "-nostats", "-i", file.string(), "-af", "silencedetect=n=-45dB:d=0.05",
            "-f",           "null",     "-"};
  auto r = tlv::os::run_capture(o, tlv::test::kToolBound);
  std::vector<std::pair<double, double>> out;
  if (!r) return out;
  const std::string& text = r->err;
  for (std::size_t at = 0; (at = text.find("silence_start: ", at)) != std::string::npos;) {
    at += 15;
    double start = std::stod(text.substr(at));
    double end = -1;
    auto e = text.find("silence_end: ", at);
    if (e != std::string::npos) end = std::stod(text.substr(e + 13));
    out.emplace_back(start, end);
  }
  return out;
}

}  // namespace

TEST_F(RenderClip, SignatureWithPercentAndBackslashIsDrawn) {
  const std::string firma = "100% \\ yo: {x} 'a' %{n}";
  ASSERT_TRUE(setting_set("general", "firma", firma));
  fs::path clip = make_clip(root, 640, 360, 1.0);
  const std::vector<RenderSegment> segs = {{0, 0.8, 1}};
  struct Case {
    const char* name;
    bool signature, watermark;
  } cases[] = {{"firma", true, false}, {"firma_y_marca", true, true}, {"nada", false, false}};
  std::map<std::string, std::string> frames;
  for (const auto& c : cases) {
    ExportOptions o;
    o.shape = ExportShape::horizontal;
    o.slow_mode = SlowFrameMode::no;
    o.signature_on = c.signature;
    o.watermark_on = c.watermark;
    fs::path out = root / (std::string(c.name) + ".mp4");
    auto r = render(clip, segs, o, out, c.name);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(o.signature_on, c.signature) << c.name;
    EXPECT_EQ(o.watermark_on, c.watermark) << c.name;
    auto facts = probe_output(out);
    EXPECT_EQ(facts.width, 1920) << c.name;
    EXPECT_NEAR(facts.video_seconds, length(segs), 0.05) << c.name;
    if (c.signature) {
      EXPECT_EQ(*read_file_bytes(job_work_folder(c.name) / "firma.txt"),
                "100\\% \\\\ yo: {x} 'a' \\%{n}");
    }
    // The bottom strip of a middle frame, where the signature is drawn.
    fs::path png = root / (std::string(c.name) + ".png");
    run_ok({"-hide_banner", "-v", "error", "-y", "-ss", "0.4", "-i", out.string(), "-frames:v", "1",
            "-vf", "crop=iw:ih/4:0:ih*3/4,scale=192:27", "-f", "rawvideo", "-pix_fmt", "gray",
            png.string()});
    frames[c.name] = *read_file_bytes(png);
  }
  EXPECT_NE(frames["firma"], frames["nada"]);
}

TEST_F(RenderClip, MicrophoneFileKeepsItsOffset) {
  fs::path clip = make_clip(root, 640, 360, 1.2);
  fs::path silent = make_clip(root, 640, 360, 1.2, false);
  fs::path mic = root / "mic.m4a";
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
          "sine=frequency=880:sample_rate=48000:duration=1", "-c:a", "aac", mic.string()});
  // The output shows the clip from 0.1 s to 1.1 s; the clip's own sound is
  // muted, so only the one-second microphone tone is heard.
  const std::vector<RenderSegment> segs = {{0.1, 1.1, 1}};
  struct Case {
    const char* name;
    double desfase;
    bool silent_clip;
    double sound_from, sound_to;  // where the tone is heard in the output
  } cases[] = {
      {"retraso", 0.3, false, 0.2, 1.0},
      {"adelanto", -0.3, false, 0.0, 0.6},
      {"retraso_clip_mudo", 0.3, true, 0.2, 1.0},
      {"adelanto_clip_mudo", -0.3, true, 0.0, 0.6},
  };
  for (const auto& c : cases) {
    ExportOptions o;
    o.slow_mode = SlowFrameMode::no;
    o.signature_on = o.watermark_on = false;
    o.game_audio_kept = false;
    o.microphone = ffmpeg::MicTrack{mic, std::nullopt, c.desfase};
    fs::path out = root / (std::string(c.name) + ".mp4");
    auto r = render(c.silent_clip ? silent : clip, segs, o, out, c.name);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    auto facts = probe_output(out);
    EXPECT_NEAR(facts.video_seconds, length(segs), 0.05) << c.name;
    EXPECT_NEAR(facts.audio_seconds, facts.video_seconds, 0.05) << c.name;
    auto quiet = silences(out);
    if (c.sound_from > 0) {
      ASSERT_FALSE(quiet.empty()) << c.name;
      EXPECT_NEAR(quiet.front().first, 0, 0.03) << c.name;
      EXPECT_NEAR(quiet.front().second, c.sound_from, 0.05) << c.name;
    } else {
      ASSERT_FALSE(quiet.empty()) << c.name;
      EXPECT_NEAR(quiet.back().first, c.sound_to, 0.05) << c.name;
    }
  }
}

TEST_F(RenderClip, AJobQueuedBehindAnotherRendersAfterIt) {
  const std::string kQueued = "En cola: esperando a que termine el otro video";
  fs::path clip = make_clip(root, 640, 360, 1.0);
  const std::vector<RenderSegment> segs = {{0.1, 0.9, 1}};
  jobs::job_register("a", "exportar", "a", std::nullopt);
  jobs::job_register("b", "exportar", "b", std::nullopt);
  auto first = render_queue_wait("a");
  ASSERT_TRUE(first);
  std::atomic<bool> first_done{false};
  bool first_done_when_b_started = false;
  Status second_result;
  std::thread second([&] {
    auto guard = render_queue_wait("b");
    if (!guard) {
      second_result = fail(guard.error());
      return;
    }
    first_done_when_b_started = first_done.load();
    ExportOptions o;
    o.slow_mode = SlowFrameMode::no;
    second_result = render(clip, segs, o, root / "b.mp4", "b");
  });
  for (int i = 0; i < 60'000 && jobs::job_record("b")->etapa != kQueued; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(jobs::job_record("b")->etapa, kQueued);
  ExportOptions o;
  o.slow_mode = SlowFrameMode::no;
  auto r = render(clip, segs, o, root / "a.mp4", "a");
  first_done = true;
  first->unlock();
  second.join();
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(second_result) << second_result.error();
  EXPECT_TRUE(first_done_when_b_started);
  for (const char* name : {"a.mp4", "b.mp4"}) {
    auto facts = probe_output(root / name);
    EXPECT_EQ(facts.rate, "60/1") << name;
    EXPECT_NEAR(facts.video_seconds, length(segs), 0.05) << name;
  }
}

namespace {

// A clip whose brightness tells the time (60 × t), flat over the frame.
fs::path make_ramp_clip(const fs::path& dir, double seconds) {
  fs::path out = dir / "rampa.mp4";
  run_ok(
      {"-hide_banner", "-v",
       "error",        "-y",
       "-f",           "lavfi",
       "-i",           "color=c=black:s=320x180:r=60:d=" + std::to_string(seconds),
       "-f",           "lavfi",
       "-i",           "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds),
       "-vf",          "format=yuv420p,geq=lum='60*T':cb=128:cr=128",
       "-c:v",         "libx264",
       "-preset",      "ultrafast",
       "-crf",         "10",
       "-g",           "30",
       "-c:a",         "aac",
       "-shortest",    out.string()});
  return out;
}

// Gray bytes of one frame at `t`, cropped and scaled down to `size`.
std::string frame_bytes(const fs::path& video, double t, const std::string& filter) {
  tlv::os::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner",
            "-v",
            "error",
            "-ss",
            std::to_string(t),
            "-i",
            video.string(),
            "-frames:v",
            "1",
            "-vf",
            filter,
            "-f",
            "rawvideo",
            "-pix_fmt",
            "gray",
            "-"};
  auto r = tlv::os::run_capture(o, tlv::test::kToolBound);
  EXPECT_TRUE(r && r->exit_code == 0);
  return r ? r->out : "";
}

int mean_luma(const fs::path& video, double t) {
  std::string b = frame_bytes(video, t, "scale=1:1");
  return b.empty() ? -1 : static_cast<unsigned char>(b[0]);
}

int largest_difference(const std::string& a, const std::string& b) {
  int most = a.size() == b.size() ? 0 : 255;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    most = std::max(most,
                    std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i])));
  return most;
}

}  // namespace

TEST_F(RenderClip, ALateKeptRangeShowsItsOwnMoments) {
  fs::path rife = root / "rife";
  install_fake_rife(rife);
  os::env_set("TLV_RIFE", rife.string());
  os::env_set("FAKE_RIFE", "bien");
  fs::path clip = make_ramp_clip(root, 3.5);
  // Output: 1.5–2.0 s at speed 1 (0.5 s), 2.0–2.3 s at 0.5 (0.6 s), 2.6–3.0 s (0.4 s).
  const std::vector<RenderSegment> segs = {{1.5, 2.0, 1}, {2.0, 2.3, 0.5}, {2.6, 3.0, 1}};
  struct Case {
    const char* name;
    SlowFrameMode mode;
    double slow_moment;  // the clip's moment shown at 0.8 s of output
  } cases[] = {
      {"sin_relleno", SlowFrameMode::no, 2.15},  // 2.0 + 0.3 × 0.5
      // The stand-in RIFE shows the given frame nearest each one it makes:
      // the clip's own moment there too.
      {"ia", SlowFrameMode::ia, 2.15},
  };
  for (const auto& c : cases) {
    ExportOptions o;
    o.slow_mode = c.mode;
    o.signature_on = o.watermark_on = false;
    fs::path out = root / (std::string(c.name) + ".mp4");
    auto r = render(clip, segs, o, out, c.name);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    auto facts = probe_output(out);
    EXPECT_NEAR(facts.video_seconds, length(segs), 0.05) << c.name;
    EXPECT_NEAR(facts.audio_seconds, length(segs), 0.05) << c.name;
    EXPECT_NEAR(mean_luma(out, 0), mean_luma(clip, 1.5), 3) << c.name;
    EXPECT_NEAR(mean_luma(out, 0.8), mean_luma(clip, c.slow_moment), 3) << c.name;
    EXPECT_NEAR(mean_luma(out, 1.45), mean_luma(clip, 2.95), 3) << c.name;
  }
  os::env_unset("TLV_RIFE");
  os::env_unset("FAKE_RIFE");
}

TEST_F(RenderClip, TheWatermarkStaysAfterItsAnimation) {
  fs::path clip = root / "gris.mp4";
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
          "color=c=gray:s=640x360:r=60:d=3.5", "-c:v", "libx264", "-preset", "ultrafast",
          "-pix_fmt", "yuv420p", clip.string()});
  const std::vector<RenderSegment> segs = {{0.2, 3.2, 1}};
  // Around the logo and the text, near the lower right corner of 1080 × 1920.
  const std::string corner = "crop=240:200:823:1600,scale=24:20";
  std::map<bool, fs::path> outs;
  for (bool watermark : {true, false}) {
    ExportOptions o;
    o.slow_mode = SlowFrameMode::no;
    o.signature_on = false;
    o.watermark_on = watermark;
    const std::string name = watermark ? "con_marca" : "sin_marca";
    outs[watermark] = root / (name + ".mp4");
    auto r = render(clip, segs, o, outs[watermark], name);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(o.watermark_on, watermark);
    EXPECT_NEAR(probe_output(outs[watermark]).video_seconds, 3, 0.05) << name;
  }
  const std::string bare = frame_bytes(outs[false], 2.9, corner);
  const std::string start = frame_bytes(outs[true], 0.05, corner);
  const std::string settled = frame_bytes(outs[true], 1.5, corner);
  const std::string late = frame_bytes(outs[true], 2.9, corner);
  EXPECT_LE(largest_difference(start, bare), 3);    // nothing shows before 0.3 s
  EXPECT_GE(largest_difference(late, bare), 60);    // still drawn at the end
  EXPECT_LE(largest_difference(late, settled), 3);  // and no longer moving
}

TEST_F(RenderClip, ARangePastTheClipsEnd) {
  fs::path clip = make_clip(root, 320, 180, 1.0);
  ExportOptions o;
  o.slow_mode = SlowFrameMode::no;
  // Half a second of the clip is there: the video shows it and the
  // watermark does not stretch it to its animation's length.
  fs::path out = root / "en_parte.mp4";
  auto r = render(clip, {{0.5, 3, 1}}, o, out, "en_parte");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(o.watermark_on);
  EXPECT_NEAR(probe_output(out).video_seconds, 0.5, 0.05);

  // Nothing of it is there: a clear failure, not an empty video.
  out = root / "fuera.mp4";
  r = render(clip, {{5, 6, 1}}, o, out, "fuera");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Los tramos elegidos quedan fuera del clip");
  EXPECT_FALSE(fs::exists(out));
}

// ---- slow parts interpolated apart ------------------------------------------

namespace {

// The MD5 of every decoded picture of a video, in order.
std::vector<std::string> picture_digests(const fs::path& file) {
  tlv::os::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner", "-v", "error", "-i", file.string(), "-map", "0:v", "-f", "framemd5", "-"};
  auto r = tlv::os::run_capture(o, tlv::test::kToolBound);
  std::vector<std::string> out;
  if (!r) return out;
  std::size_t start = 0;
  while (start < r->out.size()) {
    std::size_t nl = r->out.find('\n', start);
    if (nl == std::string::npos) nl = r->out.size();
    std::string line = r->out.substr(start, nl - start);
    if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
    start = nl + 1;
  }
  return out;
}

using tlv::test::frame_psnr;

// One line on a frame-by-frame comparison, for a failure message: how many
// frames fall below `floor`, the lowest and where it is.
std::string psnr_summary(const std::vector<double>& psnr, double floor) {
  if (psnr.empty()) return "no frames compared";
  const auto lowest = std::min_element(psnr.begin(), psnr.end());
  const auto below = std::count_if(psnr.begin(), psnr.end(), [&](double x) { return x < floor; });
  return std::to_string(below) + " of " + std::to_string(psnr.size()) + " frames below " +
         std::to_string(floor) + " dB, lowest " + std::to_string(*lowest) + " dB at frame " +
         std::to_string(lowest - psnr.begin());
}

bool all_at_least(const std::vector<double>& psnr, double floor) {
  return std::all_of(psnr.begin(), psnr.end(), [&](double x) { return x >= floor; });
}

// The mean absolute difference of the brightness between each frame of a
// video and the next, one value per pair.
std::vector<double> consecutive_differences(const fs::path& file) {
  tlv::os::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner", "-v", "error", "-i", file.string(), "-vf",
            "tblend=all_mode=difference,signalstats,metadata=print:key=lavfi.signalstats.YAVG:"
            "file=-",
            "-f", "null", "-"};
  auto r = tlv::os::run_capture(o, tlv::test::kToolBound);
  std::vector<double> out;
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  if (!r) return out;
  const std::string key = "lavfi.signalstats.YAVG=";
  for (std::size_t at = r->out.find(key); at != std::string::npos;
       at = r->out.find(key, at + key.size())) {
    out.push_back(std::stod(r->out.substr(at + key.size())));
  }
  return out;
}

// Processes whose working folder is `folder`: the ffmpeg children of a job.
int processes_working_in(const fs::path& folder) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    fs::path cwd = fs::read_symlink(entry.path() / "cwd", link_ec);
    if (!link_ec && cwd == folder) ++count;
  }
  return count;
}

}  // namespace

TEST_F(RenderClip, SlowPartsMadeApartMatchTheInlineGraph) {
  // The optical cases of the render matrix, with signature and watermark on:
  // the output made with the slow parts apart has the pictures, length, rate
  // and sound of the one graph with its inline interpolation.
  //
  // Neither render is the same bit for bit from run to run on a machine with
  // every core busy: the one graph encoded slightly differently from the
  // eighteenth frame on in about one run in three, and the parts-apart render
  // made twice differed too (seen on two cores with a load of 45; the encoder
  // on one thread never did). So frames are compared by PSNR, the parts-apart
  // render against itself made again and against the one graph. A wrong slow
  // part, rendered into the recorte case on purpose, gave a lowest frame PSNR
  // of 27.3 dB (speed 0.30 for 0.35), 27.7 dB (part moved by one frame),
  // 29.9 dB (no interpolation or a blend in its place) and 18.6 dB (part
  // missing, the next second in its place); the one graph's own wander gave
  // 63 dB at worst, identical pictures infinity. 45 dB sits between with a
  // wide margin both ways.
  constexpr double kLowestPsnr = 45;
  fs::path clip = make_clip(root, 320, 180, 1.5);
  const std::vector<RenderSegment> segs = {
      {0.1, 0.5, 1}, {0.5, 0.7, 0.35}, {0.7, 1.0, 1}, {1.0, 1.2, 0.5}};
  struct Case {
    const char* name;
    SlowFrameMode mode;
    ExportShape shape;
  } cases[] = {
      {"optico_recorte", SlowFrameMode::optico, ExportShape::recorte},
      {"optico_horizontal", SlowFrameMode::optico, ExportShape::horizontal},
      // RIFE missing: the slow parts get the same interpolation.
      {"ia_sin_rife", SlowFrameMode::ia, ExportShape::recorte},
  };
  os::env_set("TLV_RIFE", (root / "sin_rife").string());
  for (const auto& c : cases) {
    ExportOptions o;
    o.slow_mode = c.mode;
    o.shape = c.shape;
    ExportOptions inline_graph = o;
    inline_graph.optical_apart = false;
    const fs::path apart_out = root / (std::string(c.name) + "_aparte.mp4");
    const fs::path apart_again = root / (std::string(c.name) + "_aparte_otra.mp4");
    const fs::path inline_out = root / (std::string(c.name) + "_junto.mp4");
    auto r = render(clip, segs, o, apart_out, c.name);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    const fs::path work = job_work_folder(c.name);
    for (const auto& entry : fs::directory_iterator(work)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("lento")) << entry.path();
    }
    r = render(clip, segs, o, apart_again, std::string(c.name) + "_otra");
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    r = render(clip, segs, inline_graph, inline_out, std::string(c.name) + "_junto");
    ASSERT_TRUE(r) << c.name << ": " << r.error();

    auto apart = probe_output(apart_out), whole = probe_output(inline_out);
    EXPECT_EQ(apart.rate, "60/1") << c.name;
    EXPECT_EQ(apart.rate, whole.rate) << c.name;
    EXPECT_EQ(apart.width, whole.width) << c.name;
    EXPECT_EQ(apart.height, whole.height) << c.name;
    EXPECT_NEAR(apart.video_seconds, whole.video_seconds, 1.0 / 60 + 1e-6) << c.name;
    EXPECT_NEAR(apart.audio_seconds, whole.audio_seconds, 1.0 / 60 + 1e-6) << c.name;
    const auto apart_pictures = picture_digests(apart_out);
    EXPECT_FALSE(apart_pictures.empty()) << c.name;
    for (const auto& [other, what] : {std::pair{apart_again, "made again"},
                                      std::pair{inline_out, "the one graph"}}) {
      const auto psnr = frame_psnr(apart_out, other);
      EXPECT_EQ(psnr.size(), apart_pictures.size()) << c.name << ", against " << what;
      EXPECT_TRUE(all_at_least(psnr, kLowestPsnr))
          << c.name << ", against " << what << ": " << psnr_summary(psnr, kLowestPsnr);
    }
  }
  os::env_unset("TLV_RIFE");
  // How many chunks the two parts make depends on the cores; the parts do not.
  std::string log = *read_file_bytes(data_dir() / "tolvana.log");
  EXPECT_NE(log.find("[EXPORTAR] cámara lenta: 2 tramos en "), std::string::npos)
      << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

TEST_F(RenderClip, SlowPartChunksMatchTheWholePartWithoutSeams) {
  // A slow segment made in chunks, joined as the graph joins them, against
  // the same segment made by one process, with the chunk borders fixed here
  // (the stage picks them by the cores). The chunks read the frames around
  // their stretch, so the motion search has its history: on these clips the
  // frames come out identical. The floor is the one of the render test
  // above, far above what a wrong picture gives (27 to 30 dB for a part at
  // the wrong speed, moved by one frame or not interpolated; chunks started
  // with no history at all gave 45.4 dB at their first frame, while ours are
  // identical).
  constexpr double kLowestPsnr = 45;
  fs::path clip = make_clip(root, 320, 180, 2.5, false);
  auto probe = ffmpeg::media_probe(clip, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe);
  struct Case {
    const char* name;
    RenderSegment segment;
    ExportShape shape;
    std::vector<long long> borders;  // output frames where chunks start
  } cases[] = {
      {"tres", {0.8, 2.0, 0.35}, ExportShape::horizontal, {0, 70, 140}},
      {"cuatro_recorte", {0.5, 1.5, 0.5}, ExportShape::recorte, {0, 30, 60, 90}},
      // From the clip's start (no seek), uneven chunks, a speed that puts
      // the input frames off the output grid.
      {"desde_el_inicio", {0, 0.6, 0.37}, ExportShape::horizontal, {0, 20, 77}},
  };
  for (const auto& c : cases) {
    const std::string whole = (root / (std::string(c.name) + ".mkv")).string();
    run_ok(ffmpeg::optical_part_args(clip, c.segment, *probe, c.shape, whole,
                                     (root / "entero.progreso").string()));
    std::vector<std::string> join = {"-hide_banner", "-v", "error", "-y"};
    std::string graph;
    for (std::size_t k = 0; k < c.borders.size(); ++k) {
      ffmpeg::OpticalChunk chunk{c.borders[k], std::nullopt};
      if (k + 1 < c.borders.size()) chunk.end = c.borders[k + 1];
      const std::string part =
          (root / (std::string(c.name) + "_" + std::to_string(k) + ".mkv")).string();
      run_ok(ffmpeg::optical_chunk_args(clip, c.segment, *probe, c.shape, chunk, part,
                                        (root / "parte.progreso").string()));
      join.insert(join.end(), {"-i", part});
      graph += "[" + std::to_string(k) + ":v]";
    }
    graph += "concat=n=" + std::to_string(c.borders.size()) +
             ":v=1:a=0,settb=expr=1/60,setpts=N[v]";
    const std::string joined = (root / (std::string(c.name) + "_unido.mkv")).string();
    join.insert(join.end(), {"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264",
                             "-preset", "ultrafast", "-qp", "0", joined});
    run_ok(join);

    const auto whole_pictures = picture_digests(whole);
    const auto joined_pictures = picture_digests(joined);
    ASSERT_GT(whole_pictures.size(), static_cast<std::size_t>(c.borders.back())) << c.name;
    EXPECT_EQ(joined_pictures.size(), whole_pictures.size()) << c.name;
    const auto psnr = frame_psnr(whole, joined);
    EXPECT_EQ(psnr.size(), whole_pictures.size()) << c.name;
    EXPECT_TRUE(all_at_least(psnr, kLowestPsnr))
        << c.name << ", against one process: " << psnr_summary(psnr, kLowestPsnr);

    // No seam: the step from a chunk's last frame into the next chunk's
    // first is no larger than the largest step inside either chunk, or
    // than the step the part made whole takes there (its frames sit on the
    // nearest sixtieth, so its steps differ a little from frame to frame and
    // the largest can fall on a border).
    const auto steps = consecutive_differences(joined);
    const auto whole_steps = consecutive_differences(whole);
    ASSERT_EQ(steps.size() + 1, joined_pictures.size()) << c.name;
    ASSERT_EQ(whole_steps.size(), steps.size()) << c.name;
    for (std::size_t k = 1; k < c.borders.size(); ++k) {
      const auto from = static_cast<std::size_t>(c.borders[k - 1]);
      const auto border = static_cast<std::size_t>(c.borders[k]);
      const std::size_t to =
          k + 1 < c.borders.size() ? static_cast<std::size_t>(c.borders[k + 1]) : steps.size() + 1;
      // steps[i] is the step from frame i to frame i + 1.
      double inside = 0;
      for (std::size_t i = from; i + 1 < to; ++i) {
        if (i != border - 1) inside = std::max(inside, steps[i]);
      }
      EXPECT_LE(steps[border - 1], std::max(inside, whole_steps[border - 1]))
          << c.name << ", border at frame " << border << ": step " << steps[border - 1]
          << " against at most " << inside << " inside its chunks and "
          << whole_steps[border - 1] << " made whole";
    }
  }
}

TEST_F(RenderClip, CancelWhileSlowPartsAreMadeStopsEveryChild) {
  // Four long slow parts at full width: the stage runs for a long while.
  fs::path clip = make_clip(root, 640, 360, 12, false);
  ExportOptions o;
  o.slow_mode = SlowFrameMode::optico;
  o.shape = ExportShape::difuminado;
  fs::path out = root / "lento.mp4";
  jobs::job_register("lento", "exportar", "lento", std::nullopt);
  auto probe = ffmpeg::media_probe(clip, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe);
  fs::path work = work_folder_prepare("lento", o);
  const std::vector<RenderSegment> segs = {
      {0, 3, 0.1}, {3, 6, 0.1}, {6, 9, 0.1}, {9, 12, 0.1}};
  Status result;
  std::thread job([&] {
    result = render_cleanup("lento", out, work,
                            render_clip("lento", clip, out, segs, *probe, o, work, 5, 88));
  });
  int running = 0;
  std::string stage;
  double pct = 0;
  for (int i = 0; i < 12'000 && running < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto record = jobs::job_record("lento");
    if (!record || !record->etapa.starts_with("Cámara lenta (interpolación) ")) continue;
    stage = record->etapa;
    pct = record->pct;
    running = processes_working_in(work);
  }
  EXPECT_GE(running, 2) << "the slow parts run at once";
  EXPECT_EQ(stage, "Cámara lenta (interpolación) 0/4");
  EXPECT_GE(pct, 5);
  EXPECT_LT(pct, 5 + 44.0);
  jobs::job_cancel("lento");
  job.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cancelado");
  EXPECT_EQ(processes_working_in(work), 0);
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(RenderClip, AFailingSlowPartFailsTheRenderWithFfmpegsText) {
  // An ffmpeg that fails only for the slow parts, as a full disk would.
  fs::path wrapper = root / "ffmpeg-lleno";
  std::ofstream(wrapper) << R"sh(#!/bin/sh
for a in "$@"; do
  case "$a" in *.progreso) echo "lento.mkv: No space left on device" >&2; exit 1;; esac
done
exec ffmpeg "$@"
)sh";
  fs::permissions(wrapper, fs::perms::owner_all);
  ASSERT_TRUE(setting_set("ffmpeg", "ruta", wrapper.string()));
  fs::path clip = make_clip(root, 640, 360, 1.5);
  ExportOptions o;
  o.slow_mode = SlowFrameMode::optico;
  fs::path out = root / "lleno.mp4";
  jobs::job_register("lleno", "exportar", "lleno", std::nullopt);
  auto probe = ffmpeg::media_probe(clip, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe);
  fs::path work = work_folder_prepare("lleno", o);
  Status result = render_cleanup(
      "lleno", out, work,
      render_clip("lleno", clip, out, {{0.1, 0.5, 1}, {0.5, 0.7, 0.35}, {0.7, 1.2, 0.5}}, *probe,
                  o, work, 5, 88));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ffmpeg falló: lento.mkv: No space left on device");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_EQ(processes_working_in(work), 0);
}

namespace {

// The frame checksums (ffmpeg's framemd5) of the pictures `chain` leaves at
// `outputs`, with `inputs` opened in `work`.
std::string frame_checksums(const fs::path& work, const std::vector<std::string>& inputs,
                            const std::string& chain, const std::vector<std::string>& outputs) {
  tlv::os::SpawnOptions run;
  run.program = "ffmpeg";
  run.cwd = work;
  run.args = {"-hide_banner", "-v", "error"};
  run.args.insert(run.args.end(), inputs.begin(), inputs.end());
  run.args.insert(run.args.end(), {"-filter_complex", chain});
  for (const std::string& label : outputs) run.args.insert(run.args.end(), {"-map", label});
  run.args.insert(run.args.end(), {"-f", "framemd5", "-"});
  auto r = tlv::os::run_capture(run, tlv::test::kToolBound);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  return r ? r->out : std::string();
}

// How many pictures a framemd5 listing names (its comment lines aside).
std::size_t checksum_pictures(const std::string& listing) {
  std::size_t pictures = 0;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) pictures += !line.empty() && line[0] != '#';
  return pictures;
}

}  // namespace

TEST_F(RenderClip, TheWatermarkMadeOnceEqualsThePerFrameChain) {
  // The emblem decoded and scaled once, the text strip written once, then
  // repeated: every frame of logo and strip is the one the chain that made
  // each frame afresh gave. Both are compared as the overlays get them:
  // converted to yuva420p by the graph's own one-thread scale, and by the
  // conversion ffmpeg inserts by itself.
  ExportOptions o;
  fs::path work = work_folder_prepare("marca", o);
  ASSERT_TRUE(o.watermark_on);
  ffmpeg::ProbeInfo probe;
  probe.width = 1920;
  probe.height = 1080;
  probe.duration = 10;
  probe.has_audio = false;
  struct Case {
    ExportShape shape;
    int logo, strip_w, strip_h, text;
  } cases[] = {{ExportShape::recorte, 84, 203, 58, 29}, {ExportShape::horizontal, 62, 147, 42, 21}};
  for (const auto& c : cases) {
    o.shape = c.shape;
    const std::string graph = ffmpeg::filter_graph({{0, 10, 1}}, probe, o).text;
    const std::size_t from = graph.find("[1:v]format=rgba");
    const std::size_t to = graph.find("[mty]");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string made_once = graph.substr(from, to + 5 - from);
    const std::string per_frame =
        "[1:v]trim=end_frame=84,format=rgba,scale=-1:" + std::to_string(c.logo) +
        ":flags=lanczos,rotate=a='if(lt(t,0.8),-PI*(1-clip((t-0.3)/0.5,0,1)),0)':c=black@0:ow='hypot("
        "iw,ih)':oh=ow,fade=t=in:st=0.3:d=0.4:alpha=1,colorchannelmixer=aa=0.92[mk];color=c=black@"
        "0.0:s=" +
        std::to_string(c.strip_w) + "x" + std::to_string(c.strip_h) +
        ":r=60,trim=end_frame=84,format=rgba,drawtext=fontfile=font.ttf:textfile=marca.txt:"
        "fontcolor=white:fontsize=" +
        std::to_string(c.text) +
        ":x=(w-text_w)/2:y=(h-text_h)/2:shadowcolor=black@0.85:shadowx=2:shadowy=2,geq=r='r(X,Y)':"
        "g='g(X,Y)':b='b(X,Y)':a='if(lt(X,W*clip((T-0.6)/0.7,0,1)),alpha(X,Y)*0.92,0)'[mt];"
        "[mk]format=yuva420p[mky];[mt]format=yuva420p[mty]";
    const std::vector<std::string> still = {"-f", "lavfi", "-i", "color=s=16x16:d=0.1"};
    std::vector<std::string> once_inputs = still, each_inputs = still;
    once_inputs.insert(once_inputs.end(), {"-framerate", "60", "-i", "marca.png"});
    each_inputs.insert(each_inputs.end(), {"-loop", "1", "-framerate", "60", "-i", "marca.png"});
    const std::string once = frame_checksums(work, once_inputs, made_once, {"[mky]", "[mty]"});
    const std::string each = frame_checksums(work, each_inputs, per_frame, {"[mky]", "[mty]"});
    EXPECT_EQ(checksum_pictures(once), 2u * 84);
    EXPECT_EQ(once, each);
  }
}

TEST_F(RenderClip, TheWatermarkOnOneCanvasEqualsItsTwoOverlays) {
  // Logo and strip laid on one transparent canvas and put on the picture by
  // one overlay: every frame, during the animation and after it, is the one
  // two overlays of logo and strip straight onto the picture give.
  ExportOptions o;
  fs::path work = work_folder_prepare("marca_lienzo", o);
  ASSERT_TRUE(o.watermark_on);
  ffmpeg::ProbeInfo probe;
  probe.duration = 10;
  probe.has_audio = false;
  struct Case {
    ExportShape shape;
    const char* size;
    const char* two_overlays;
  } cases[] = {
      {ExportShape::recorte, "1080x1920",
       "[vfin][mky]overlay=x=943-w/2:y=1632-(h-84)/2:eof_action=repeat:threads=1[vmk];[vmk][mty]"
       "overlay=x=943-w/2:y=1712:eof_action=repeat:threads=1,format=yuv420p[vout]"},
      {ExportShape::horizontal, "1920x1080",
       "[vfin][mky]overlay=x=1817-w/2:y=946-(h-62)/2:eof_action=repeat:threads=1[vmk];[vmk][mty]"
       "overlay=x=1817-w/2:y=1004:eof_action=repeat:threads=1,format=yuv420p[vout]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    o.shape = c.shape;
    const std::string graph = ffmpeg::filter_graph({{0, 10, 1}}, probe, o).text;
    const std::size_t from = graph.find("[1:v]format=rgba");
    const std::size_t chains_end = graph.find("[mty]");
    const std::size_t to = graph.find("[vout]", chains_end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string picture = "[0:v]format=yuv420p,setsar=1[vfin];";
    const std::string one_canvas = picture + graph.substr(from, to + 6 - from);
    const std::string two =
        picture + graph.substr(from, chains_end + 5 - from) + ";" + c.two_overlays;
    ASSERT_NE(one_canvas.find("[mark]"), std::string::npos);
    const std::vector<std::string> inputs = {"-f", "lavfi", "-i",
                                             std::string("testsrc2=s=") + c.size + ":r=60:d=2",
                                             "-framerate", "60", "-i", "marca.png"};
    const std::string once = frame_checksums(work, inputs, one_canvas, {"[vout]"});
    const std::string each = frame_checksums(work, inputs, two, {"[vout]"});
    // The animation's 84 frames and the still watermark after them.
    EXPECT_GT(checksum_pictures(once), 100u);
    EXPECT_EQ(once, each);
  }
}

TEST_F(RenderClip, TheWatermarkDrawnOnceIsReadByTheNextRenders) {
  // The first render draws the animation and keeps it; the next ones read
  // it, with the same pictures. A kept file that cannot be read costs no
  // video: the render draws the animation again and keeps that one.
  fs::path clip = make_clip(root, 640, 360, 2.0);
  const std::vector<RenderSegment> segs = {{0.1, 1.9, 1}};
  ExportOptions o;
  o.slow_mode = SlowFrameMode::no;
  fs::path work = work_folder_prepare("marca_guardada", o);
  ASSERT_TRUE(o.watermark_on);
  const fs::path kept = watermark_kept_path(work, o.shape);
  ASSERT_FALSE(kept.empty());
  EXPECT_FALSE(fs::exists(kept));
  auto pictures = [&](const fs::path& video) {
    return frame_checksums(root, {"-i", video.string()}, "[0:v]null[v]", {"[v]"});
  };
  auto made = [&](const std::string& name) {
    const fs::path out = root / (name + ".mp4");
    Status result = render(clip, segs, o, out, "marca_guardada");
    EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error());
    return out;
  };
  auto leftovers = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) {
      n += it->path().extension() == ".nut";
    }
    return n;
  };

  const std::string drawn = pictures(made("dibujada"));
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_GE(fs::file_size(kept), ffmpeg::watermark_file_least_bytes(o.shape));
  EXPECT_EQ(leftovers(), 0u);
  EXPECT_GT(checksum_pictures(drawn), 100u);

  const auto written = fs::last_write_time(kept);
  EXPECT_EQ(pictures(made("leida")), drawn);
  EXPECT_EQ(fs::last_write_time(kept), written);

  // It is the kept file that the next render shows: another animation in
  // its place shows in the video.
  tlv::os::SpawnOptions red;
  red.program = "ffmpeg";
  red.args = {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
              "color=c=red:s=204x156:r=60,format=yuva420p,trim=end_frame=84", "-c:v", "rawvideo",
              "-f", "nut", kept.string()};
  auto r = tlv::os::run_capture(red, tlv::test::kToolBound);
  ASSERT_TRUE(r && r->exit_code == 0);
  EXPECT_NE(pictures(made("roja")), drawn);

  // Damaged: drawn again, the same video, and a whole animation kept again.
  ASSERT_TRUE(write_file_atomic(kept, "no es un video"));
  EXPECT_EQ(pictures(made("danada")), drawn);
  EXPECT_GE(fs::file_size(kept), ffmpeg::watermark_file_least_bytes(o.shape));
  EXPECT_EQ(pictures(made("otra_vez")), drawn);
  EXPECT_EQ(leftovers(), 0u);
}

// ---- the cover written by the render ----------------------------------------

// The render's own cover is the frame a grab from the finished video finds at
// the same second: the same size, nearly the same pixels (the grab decodes the
// encoded frame, the render takes it before encoding) and no neighbour of it.
TEST_F(RenderClip, TheCoverFromTheRenderIsTheFinishedVideosFrame) {
  fs::path clip = make_clip(root, 320, 180, 2.0);
  const std::vector<RenderSegment> segs = {{0.1, 1.9, 1}};
  struct Case {
    ExportShape shape;
    double second;
    int w, h;
  };
  for (const Case& c : {Case{ExportShape::horizontal, 0.5, 1920, 1080},
                        Case{ExportShape::horizontal, 1.005, 1920, 1080},
                        Case{ExportShape::horizontal, 0, 1920, 1080},
                        Case{ExportShape::recorte, 1.2345, 1080, 1920}}) {
    const std::string name = "portada_" + std::to_string(c.second);
    SCOPED_TRACE(name);
    ExportOptions o;
    o.shape = c.shape;
    o.slow_mode = SlowFrameMode::no;
    o.cover_second = c.second;
    const fs::path out = root / (name + ".mp4");
    auto r = render(clip, segs, o, out, name);
    ASSERT_TRUE(r) << r.error();
    const fs::path made = job_work_folder(name) / ffmpeg::kRenderCoverFile;
    ASSERT_TRUE(fs::is_regular_file(made));
    auto info = ffmpeg::media_probe(made, ffmpeg::kProbeLimit, {});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, static_cast<unsigned>(c.w));
    EXPECT_EQ(info->height, static_cast<unsigned>(c.h));
    // The same frame grabbed from the video, and the frames either side.
    std::map<int, double> psnr;
    for (int step : {-1, 0, 1}) {
      const double at = c.second + step / 60.0;
      if (at < 0) continue;
      const fs::path grab = root / (name + "_" + std::to_string(step + 1) + ".jpg");
      cover_frame(out, at, grab);
      ASSERT_TRUE(fs::is_regular_file(grab));
      const auto p = frame_psnr(grab, made);
      ASSERT_EQ(p.size(), 1u);
      psnr[step] = p[0];
    }
    EXPECT_GE(psnr[0], 30.0);
    for (const auto& [step, value] : psnr) {
      if (step != 0) {
        EXPECT_LT(value, psnr[0]) << "frame " << step;
      }
    }
  }
  // A cover second past the video's end: the render still succeeds, and
  // writes no picture (the job then grabs from the video, which finds none).
  ExportOptions o;
  o.slow_mode = SlowFrameMode::no;
  o.cover_second = 9.0;
  auto r = render(clip, segs, o, root / "sin_portada.mp4", "sin_portada");
  ASSERT_TRUE(r) << r.error();
  EXPECT_NEAR(probe_output(root / "sin_portada.mp4").video_seconds, 1.8, 0.05);
  EXPECT_FALSE(fs::exists(job_work_folder("sin_portada") / ffmpeg::kRenderCoverFile));
}

// ffmpeg reports no progress until every output has begun: the cover's
// output begins with the video, so the bar moves long before the render
// reaches the cover's frame.
TEST_F(RenderClip, ProgressMovesBeforeTheCoversFrameIsReached) {
  // The clip comes through a pipe that the test feeds: its first 45 %, and
  // the rest (where the cover is) only once the job's percentage has moved.
  const fs::path ts = root / "clip.ts";
  run_ok({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
          "testsrc2=s=320x180:r=60:d=20", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264", "-preset",
          "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", ts.string()});
  auto probe = ffmpeg::media_probe(ts, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe);
  const std::string bytes = *read_file_bytes(ts);
  const std::size_t first = bytes.size() * 45 / 100 / 188 * 188;
  const fs::path pipe = root / "tubo.ts";
  tlv::os::SpawnOptions make_pipe;
  make_pipe.program = "mkfifo";
  make_pipe.args = {pipe.string()};
  auto made = tlv::os::run_capture(make_pipe, tlv::test::kToolBound);
  ASSERT_TRUE(made && made->exit_code == 0);

  const std::string key = "portada_al_final";
  jobs::job_register(key, "exportar", key, std::nullopt);
  ExportOptions o;
  o.slow_mode = SlowFrameMode::no;
  o.cover_second = 18.0;
  const fs::path work = work_folder_prepare(key, o);
  ASSERT_TRUE(o.watermark_on);
  const fs::path cover = work / ffmpeg::kRenderCoverFile;
  const fs::path out = root / "portada_al_final.mp4";
  bool moved = false, cover_before = true;
  std::thread feeder([&] {
    std::ofstream to(pipe, std::ios::binary);
    to.write(bytes.data(), static_cast<std::streamsize>(first));
    to.flush();
    moved = tlv::test::wait_until([&] {
      auto record = jobs::job_record(key);
      return record && record->pct > 5.5;
    });
    cover_before = fs::exists(cover);
    to.write(bytes.data() + first, static_cast<std::streamsize>(bytes.size() - first));
  });
  Status result = render_clip(key, pipe, out, {{0, 20, 1}}, *probe, o, work, 5, 88);
  feeder.join();
  EXPECT_TRUE(moved) << "no progress before the cover's frame";
  EXPECT_FALSE(cover_before);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::is_regular_file(cover));
  EXPECT_NEAR(probe_output(out).video_seconds, 20, 0.05);
}

// A failed render run is followed by at most one more: on x264 after NVENC,
// with the watermark drawn again only when the kept animation is what
// failed. A kept animation that did not fail stays as it is.
TEST_F(RenderClip, AFailedRunRedrawsTheKeptWatermarkOnlyWhenItFailed) {
  // The configured ffmpeg is the real one, each render run (the runs that
  // report progress) noted in a file.
  const fs::path runs = root / "corridas.txt";
  const fs::path counting = root / "contado" / "ffmpeg";
  fs::create_directories(counting.parent_path());
  std::ofstream(counting) << "#!/bin/sh\ncase \" $* \" in *' -progress '*) echo x >> '"
                          << runs.string() << "';; esac\nexec ffmpeg \"$@\"\n";
  fs::permissions(counting, fs::perms::owner_all);
  ASSERT_TRUE(setting_set("ffmpeg", "ruta", counting.string()));
  auto run_count = [&] {
    auto text = read_file_bytes(runs);
    return text ? static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) : 0u;
  };
  auto log_text = [] { return read_file_bytes(data_dir() / "tolvana.log").value_or(""); };

  // Long enough for the whole animation, which is kept only whole.
  fs::path clip = make_clip(root, 640, 360, 2.0);
  const std::vector<RenderSegment> segs = {{0.1, 1.9, 1}};
  const fs::path bad_song = root / "mala.mp3";
  std::ofstream(bad_song) << "no es una canción";
  ExportOptions o;
  o.slow_mode = SlowFrameMode::no;
  const fs::path work = work_folder_prepare("marca_fallo", o);
  const fs::path kept = watermark_kept_path(work, o.shape);
  ASSERT_TRUE(render(clip, segs, o, root / "primera.mp4", "marca_fallo"));
  ASSERT_TRUE(fs::is_regular_file(kept));
  const std::string whole = *read_file_bytes(kept);
  // Passes the check before use, but ffmpeg cannot read it.
  std::string unreadable = whole.substr(0, 25);
  unreadable.resize(whole.size(), 'x');

  struct Case {
    const char* name;
    bool nvenc;
    bool bad_song;
    std::string kept_instead;  // empty: the whole animation
    bool made;
    std::size_t runs;
    bool redrawn;
  };
  const Case cases[] = {
      {"nvenc_sin_tarjeta", true, false, "", true, 2, false},
      {"cancion_ilegible", false, true, "", false, 1, false},
      {"nvenc_y_cancion", true, true, "", false, 2, false},
      {"marca_danada", false, false, "no es un video", true, 1, true},
      {"marca_ilegible", false, false, unreadable, true, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(runs);
    if (!c.kept_instead.empty()) {
      ASSERT_TRUE(write_file_atomic(kept, c.kept_instead));
    }
    const auto written = fs::last_write_time(kept);
    const std::size_t said = log_text().size();
    ExportOptions options = o;
    options.nvenc = c.nvenc;
    if (c.bad_song) options.music.push_back({bad_song, {}, 0, 1, false});
    Status result = render(clip, segs, options, root / (std::string(c.name) + ".mp4"), c.name);
    EXPECT_EQ(result.has_value(), c.made) << (result ? "" : result.error());
    EXPECT_EQ(run_count(), c.runs);
    ASSERT_TRUE(fs::is_regular_file(kept));
    EXPECT_EQ(*read_file_bytes(kept), whole);
    if (!c.redrawn) {
      EXPECT_EQ(fs::last_write_time(kept), written);
    }
    const std::string said_now = log_text().substr(said);
    EXPECT_EQ(said_now.find("marca guardada no sirvió") != std::string::npos,
              c.name == std::string("marca_ilegible"))
        << said_now;
  }
}
