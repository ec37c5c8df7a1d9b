// The catalogue and the tool locators with the real ffmpeg on tiny clips made
// by the fixture generator.
#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "base/files.h"
#include "base/folders.h"
#include "clips/clips.h"
#include "common/clock.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "support.h"
#include "support/wait.h"
#include "os/process.h"
#include "os/system.h"

namespace tlv::clips {
namespace {

namespace fs = std::filesystem;

constexpr auto kGenerous = test::kHangBound;

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    auto source = os::env_get("TLV_SOURCE_DIR");
    ASSERT_TRUE(source) << "TLV_SOURCE_DIR is not set";
    os::SpawnOptions gen;
    gen.program = "python3";
    gen.args = {path_to_utf8(path_from_utf8(*source) / "tests" / "fixtures" / "make_clips.py"),
                path_to_utf8(root()), "--data", path_to_utf8(tmp.path() / "data")};
    auto run = os::run_capture(gen, kGenerous);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->err;
    // The clips root comes from the recorder's own settings.
    testing::write_text(tmp.path() / "mirvo" / "data" / "mirvo.ini",
                        "[general]\ncarpeta_clips=" + path_to_utf8(root()) + "\n");
    testing::write_text(tmp.path() / "data" / "tolvana.ini",
                        "[general]\nmirvo=" + path_to_utf8(tmp.path() / "mirvo") + "\n");
  }
  fs::path root() const { return tmp.path() / "clips"; }
  bool ffmpeg(std::vector<std::string> args) {
    os::SpawnOptions options;
    options.program = "ffmpeg";
    options.args = std::move(args);
    auto run = os::run_capture(options, kGenerous);
    return run && run->exit_code == 0;
  }
  testing::TempFolder tmp;
};

const char* kFlashClip = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4";

TEST_F(Media, FindsTheDrawnFlashAndNotTheYellowBox) {
  auto clip = clip_record_load(root(), kFlashClip, clip_stats_load(root()));
  ASSERT_TRUE(clip);
  auto flashes = kill_flashes_detect(*clip, {});
  ASSERT_TRUE(flashes);
  // The orange box shows from 2.0 s; the yellow one at 0.5 s is no flash.
  EXPECT_EQ(*flashes, std::vector<double>{2.0});
  auto cache = json_read_file(flash_cache_path(clip->id));
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->dump(),
            "{\"v\":1,\"bytes\":" + std::to_string(clip->size) + ",\"destellos\":[2.0]}");
  // The recorded down at 1.8 s is confirmed and moved to the flash.
  auto downs = clip_down_events(*clip);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_TRUE(downs[0].confirmed);
  EXPECT_EQ(downs[0].segundo, 2.0);
  EXPECT_EQ(downs[0].enemigo, "Sniper_07");
}

TEST_F(Media, CacheServesOnlyTheSameFileSize) {
  auto clip = clip_record_load(root(), kFlashClip, clip_stats_load(root()));
  ASSERT_TRUE(clip);
  Json same = {{"v", 1}, {"bytes", clip->size}, {"destellos", {9.5}}};
  ASSERT_TRUE(json_write_atomic(flash_cache_path(clip->id), same));
  EXPECT_EQ(kill_flashes_detect(*clip, {}), std::vector<double>{9.5});  // no decode
  Json other = {{"v", 1}, {"bytes", clip->size + 1}, {"destellos", {9.5}}};
  ASSERT_TRUE(json_write_atomic(flash_cache_path(clip->id), other));
  EXPECT_EQ(kill_flashes_detect(*clip, {}), std::vector<double>{2.0});
  EXPECT_EQ(kill_flashes_cached(*clip), std::vector<double>{2.0});  // replaced
}

TEST_F(Media, ALongLabelKeepsItsFlashes) {
  // A 218-byte label: the clip's name fits (246 bytes), a cache named after
  // its folders and name would not.
  const std::string label(218, 'x');
  const std::string id = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_" + label + ".mp4";
  const fs::path day = root() / "2026-12-04" / "Bajas";
  fs::copy_file(day / "MRV_2026-12-04_20-15-03_baja.mp4",
                day / path_from_utf8("MRV_2026-12-04_20-15-03_" + label + ".mp4"));
  fs::copy_file(day / "MRV_2026-12-04_20-15-03_baja.json",
                day / path_from_utf8("MRV_2026-12-04_20-15-03_" + label + ".json"));
  auto clip = clip_record_load(root(), id, {});
  ASSERT_TRUE(clip);
  EXPECT_EQ(kill_flashes_detect(*clip, {}), std::vector<double>{2.0});
  EXPECT_TRUE(fs::is_regular_file(flash_cache_path(id)));
  EXPECT_EQ(kill_flashes_cached(*clip), std::vector<double>{2.0});
  // The same plan as the clip of a short label: the recorded down moves to
  // the flash.
  auto downs = clip_down_events(*clip);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_TRUE(downs[0].confirmed);
  EXPECT_EQ(downs[0].segundo, 2.0);
}

TEST_F(Media, AFlashCacheThatCannotBeWrittenIsLogged) {
  auto clip = clip_record_load(root(), kFlashClip, clip_stats_load(root()));
  ASSERT_TRUE(clip);
  // A file where the caches' folder belongs.
  testing::write_text(flash_cache_path(clip->id).parent_path(), "no es carpeta");
  EXPECT_EQ(kill_flashes_detect(*clip, {}), std::vector<double>{2.0});
  auto log = read_file_bytes(data_dir() / "tolvana.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("[DESTELLOS] no se pudo guardar " + path_to_utf8(flash_cache_path(clip->id))),
            std::string::npos)
      << *log;
}

TEST_F(Media, NotAVideoGivesNoneAndNoCache) {
  fs::path bad = root() / "2026-12-04" / "Bajas" / "MRV_2026-12-04_22-00-00.mp4";
  testing::write_text(bad, "no es video");
  auto clip = clip_record_load(root(), "2026-12-04/Bajas/MRV_2026-12-04_22-00-00.mp4", {});
  ASSERT_TRUE(clip);
  EXPECT_FALSE(kill_flashes_detect(*clip, {}));
  EXPECT_FALSE(fs::exists(flash_cache_path(clip->id)));
}

TEST_F(Media, CancelStopsTheScanAndCachesNothing) {
  // Ten hours at one picture every five seconds: a few seconds to make, while
  // its scan (30 frames a second of output) takes minutes.
  const char* id = "2026-12-04/Manual/MRV_2026-12-04_23-00-00_larga.mp4";
  const fs::path video = root() / "2026-12-04" / "Manual" / "MRV_2026-12-04_23-00-00_larga.mp4";
  ASSERT_TRUE(ffmpeg({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc2=s=64x36:r=1/5:d=36000", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", path_to_utf8(video)}));
  auto clip = clip_record_load(root(), id, {});
  ASSERT_TRUE(clip);
  // Asked once before ffmpeg starts; true from the second look on, when the
  // decode runs.
  int asked = 0;
  auto flashes = kill_flashes_detect(*clip, [&] { return ++asked >= 2; });
  EXPECT_FALSE(flashes);
  EXPECT_GE(asked, 2);
  EXPECT_FALSE(fs::exists(flash_cache_path(id)));
}

TEST_F(Media, PrescanCoversClipsWithKillsOrDowns) {
  clip_prescan_start();
  ASSERT_TRUE(test::wait_until([] { return !flash_prescan_running(); }));
  EXPECT_TRUE(fs::exists(flash_cache_path(kFlashClip)));
  EXPECT_TRUE(fs::exists(flash_cache_path("2026-12-01/Bajas/MRV_2026-12-01_10-00-00_ia.mp4")));
  EXPECT_FALSE(fs::exists(flash_cache_path("2026-12-04/Manual/MRV_2026-12-04_21-00-00.mp4")));
  // Nothing is left to scan: a second pre-scan ends at once.
  clip_prescan_start();
  EXPECT_TRUE(test::wait_until([] { return !flash_prescan_running(); }));
}

TEST_F(Media, PrescanWithoutClipsFolderEnds) {
  testing::write_text(tmp.path() / "mirvo" / "data" / "mirvo.ini",
                      "[general]\ncarpeta_clips=" + path_to_utf8(tmp.path() / "nada") + "\n");
  clip_prescan_start();
  EXPECT_TRUE(test::wait_until([] { return !flash_prescan_running(); }));
}

TEST_F(Media, ListingOfTheGeneratedFolder) {
  EXPECT_EQ(day_list(root()), (std::vector<std::string>{"2026-12-04", "2026-12-03", "2026-12-01"}));
  auto clips = clip_list(root(), std::nullopt);
  ASSERT_EQ(clips.size(), 6u);
  EXPECT_EQ(clips[0].id, "2026-12-04/Manual/MRV_2026-12-04_21-00-00.mp4");
  auto kill = clip_by_id(kFlashClip);
  ASSERT_TRUE(kill);
  ASSERT_EQ(kill->kills.size(), 1u);  // "Enemy!" is a placeholder
  EXPECT_EQ(kill->kills[0].lugar, "Puerto");
  EXPECT_EQ(kill->kills[0].categoria_arma, "francotirador");
  EXPECT_EQ(clip_context_line(*kill), "Battle Royale · Urzikstan · Puerto · Victoria 🏆");
  auto ai = clip_by_id("2026-12-01/Bajas/MRV_2026-12-01_10-00-00_ia.mp4");
  ASSERT_TRUE(ai);
  ASSERT_EQ(ai->kills.size(), 1u);
  EXPECT_EQ(ai->kills[0].fuente, "ia");
  Json entry = clip_entry_json(*ai);
  EXPECT_EQ(entry["titulo"], "Jugada <épica> & 'limpia'");
  EXPECT_EQ(entry["ia"], true);
}

TEST_F(Media, ProbeRealClipAudioOnlyAndText) {
  auto info =
      ffmpeg::media_probe(root() / "2026-12-04" / "Bajas" / "MRV_2026-12-04_20-15-03_baja.mp4", ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->width, 320u);
  EXPECT_EQ(info->height, 180u);
  EXPECT_TRUE(info->has_audio);
  EXPECT_NEAR(info->duration, 4.0, 0.2);

  fs::path audio = tmp.path() / "solo_audio.m4a";
  ASSERT_TRUE(ffmpeg({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=1", "-c:a", "aac", path_to_utf8(audio)}));
  auto no_video = ffmpeg::media_probe(audio, ffmpeg::kProbeLimit, {});
  ASSERT_FALSE(no_video);
  EXPECT_EQ(no_video.error(), "el clip no tiene video");

  fs::path text = tmp.path() / "texto.mp4";
  testing::write_text(text, "hola\n");
  auto unreadable = ffmpeg::media_probe(text, ffmpeg::kProbeLimit, {});
  ASSERT_FALSE(unreadable);
  // ffprobe answers an empty object for a file it cannot read.
  EXPECT_EQ(unreadable.error(), "el clip no tiene video");

  fs::path silent = tmp.path() / "mudo.mp4";
  ASSERT_TRUE(ffmpeg({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc2=s=64x48:d=1", "-pix_fmt", "yuv420p", path_to_utf8(silent)}));
  auto mute = ffmpeg::media_probe(silent, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(mute);
  EXPECT_FALSE(mute->has_audio);
}

TEST_F(Media, WaveformPicture) {
  fs::path clip = root() / "2026-12-04" / "Bajas" / "MRV_2026-12-04_20-15-03_baja.mp4";
  fs::path out = tmp.path() / "data" / "ondas" / "x_juego.png";
  ASSERT_TRUE(ffmpeg::waveform_png(clip, 0, "0x6BF59A", out));
  auto info = ffmpeg::media_probe(out, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->width, 1800u);
  EXPECT_EQ(info->height, 90u);
  EXPECT_FALSE(fs::exists(tmp.path() / "data" / "ondas" / "x_juego.tmp.png"));
  fs::path missing = tmp.path() / "data" / "ondas" / "x_mic.png";
  EXPECT_FALSE(ffmpeg::waveform_png(clip, 3, "0xFFD84A", missing));
  EXPECT_FALSE(fs::exists(missing));
  // A folder of the user's at the picture's name, empty or not, stays as it
  // was; a failed picture leaves nothing behind.
  fs::path taken = tmp.path() / "data" / "ondas" / "x_carpeta.png";
  for (const bool with_file : {false, true}) {
    fs::create_directories(taken);
    if (with_file) testing::write_text(taken / "mio.txt", "mío");
    EXPECT_FALSE(ffmpeg::waveform_png(clip, 0, "0x6BF59A", taken)) << with_file;
    EXPECT_TRUE(fs::is_directory(taken)) << with_file;
  }
  EXPECT_EQ(read_file_bytes(taken / "mio.txt").value_or(""), "mío");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp.path() / "data" / "ondas")) {
    names.push_back(path_to_utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x_carpeta.png", "x_juego.png"}));
}

// The columns of a waveform picture where something is drawn.
std::vector<int> drawn_columns(const fs::path& picture) {
  os::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner", "-v", "error", "-i", path_to_utf8(picture), "-vf", "format=gray",
            "-f", "rawvideo", "-"};
  auto run = os::run_capture(o, kGenerous);
  EXPECT_TRUE(run && run->exit_code == 0);
  std::vector<int> columns;
  if (!run) return columns;
  const std::string& bytes = run->out;
  const std::size_t width = 1800, height = bytes.size() / width;
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t y = 0; y < height; ++y) {
      if (static_cast<unsigned char>(bytes[y * width + x]) > 20) {
        columns.push_back(static_cast<int>(x));
        break;
      }
    }
  }
  return columns;
}

// Recorders start their sound late and drop buffers: the track's picture
// puts the sound where its timestamps say on the clip's picture, silence
// before it, and spans the picture's length.
TEST_F(Media, AWaveformIsDrawnOnTheClipsClock) {
  const fs::path clip = tmp.path() / "tarde.mp4";
  // Four seconds of picture; a tone from 1.0 s to 3.0 s.
  ASSERT_TRUE(ffmpeg({"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "sine=f=440:d=3:sample_rate=48000", "-f", "lavfi", "-i",
                      "color=c=black:s=64x48:r=30:d=4", "-af", "atrim=start=1", "-c:v", "libx264",
                      "-c:a", "aac", "-t", "4", path_to_utf8(clip)}));
  const fs::path out = tmp.path() / "data" / "ondas" / "tarde_juego.png";
  ASSERT_TRUE(ffmpeg::waveform_png(clip, 0, "0x6BF59A", out, 4.0));
  const std::vector<int> columns = drawn_columns(out);
  ASSERT_FALSE(columns.empty());
  // 450 px a second; the encoder's smoothing and the drawing's own width
  // add a few columns either side.
  EXPECT_NEAR(columns.front(), 450, 20);
  EXPECT_NEAR(columns.back(), 1350, 20);
}

TEST_F(Media, LocatorsAndNvenc) {
  auto found = ffmpeg::ffmpeg_path();
  ASSERT_TRUE(found);
  auto probe = ffmpeg::ffprobe_path();
  ASSERT_TRUE(probe);
  // A configured folder is passed over; a configured file is used as written.
  testing::write_text(tmp.path() / "data" / "tolvana.ini",
                      "[ffmpeg]\nruta=" + path_to_utf8(tmp.path()) + "\n");
  EXPECT_EQ(ffmpeg::ffmpeg_path(), found);
  fs::path own = tmp.path() / "bin" / ffmpeg::program_file_name("ffmpeg");
  testing::write_text(own, "#!/bin/sh\n");
  testing::write_text(tmp.path() / "data" / "tolvana.ini",
                      "[ffmpeg]\nruta=" + path_to_utf8(own) + "\n");
  EXPECT_EQ(ffmpeg::ffmpeg_path(), own);
  EXPECT_EQ(ffmpeg::ffprobe_path(), probe);  // not beside it: from the search path
  // The tools folder beside the program comes before the search path.
  fs::path tools = tmp.path() / "tools" / "ffmpeg" / ffmpeg::program_file_name("ffmpeg");
  testing::write_text(tools, "#!/bin/sh\n");
  testing::write_text(tmp.path() / "data" / "tolvana.ini", "[general]\n");
  EXPECT_EQ(ffmpeg::ffmpeg_path(), tools);
  fs::remove(tools);
  ffmpeg::nvenc_reset_for_tests();
  bool first = ffmpeg::nvenc_available();
  EXPECT_EQ(ffmpeg::nvenc_available(), first);
}

}  // namespace
}  // namespace tlv::clips

namespace tlv::clips {
namespace {

TEST_F(Media, DurationRules) {
  auto clip = clip_by_id(kFlashClip);
  ASSERT_TRUE(clip);
  clip->duracion = 7.5;
  EXPECT_EQ(clip_duration(*clip), 7.5);  // recorded: never probed
  for (double bad : {0.0, -3.0, std::nan("")}) {
    clip->duracion = bad;
    EXPECT_NEAR(clip_duration(*clip), 4.0, 0.2);  // probed
  }
  // Probed once: the list and the detail then read the kept length.
  EXPECT_EQ(clip_list_duration(*clip), clip_duration(*clip));
  std::optional<Json> kept = json_read_file(length_cache_path(clip->id));
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["duracion"], clip_duration(*clip));
  (*kept)["duracion"] = 6.25;
  ASSERT_TRUE(json_write_atomic(length_cache_path(clip->id), *kept));
  EXPECT_EQ(clip_duration(*clip), 6.25);
  // Kept for another file (another size): probed again.
  (*kept)["bytes"] = clip->size + 1;
  ASSERT_TRUE(json_write_atomic(length_cache_path(clip->id), *kept));
  EXPECT_NEAR(clip_duration(*clip), 4.0, 0.2);
  // Kept before lengths ended at the picture (no version): probed again.
  kept = json_read_file(length_cache_path(clip->id));
  ASSERT_TRUE(kept);
  (*kept)["duracion"] = 6.25;
  kept->erase("version");
  ASSERT_TRUE(json_write_atomic(length_cache_path(clip->id), *kept));
  EXPECT_NEAR(clip_duration(*clip), 4.0, 0.2);
  clip->duracion.reset();
  clip->path = tmp.path() / "nada.mp4";
  EXPECT_EQ(clip_duration(*clip), clip->kills.back().segundo + 5.0);
  clip->kills.clear();
  EXPECT_EQ(clip_duration(*clip), 15.0);
}

}  // namespace
}  // namespace tlv::clips
