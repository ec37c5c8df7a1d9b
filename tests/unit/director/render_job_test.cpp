// The "director" job with real ffmpeg on the generated clips folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/music_files.h"
#include "base/sweep.h"
#include "base/text.h"
#include "common/json.h"
#include "director/internal.h"
#include "exporting/jobs.h"
#include "exporting/outputs.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/graph.h"
#include "jobs/jobs.h"
#include "music/music.h"
#include "support/program_folder.h"
#include "support/psnr.h"
#include "support/wait.h"
#include "os/process.h"
#include "os/system.h"

namespace tlv::director {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DirectorJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips_ = fs::temp_directory_path() / ("tlv-director-clips-" + random_id());
    auto source = os::env_get("TLV_SOURCE_DIR");
    ASSERT_TRUE(source);
    os::SpawnOptions gen;
    gen.program = "python3";
    gen.args = {path_to_utf8(path_from_utf8(*source) / "tests" / "fixtures" / "make_clips.py"),
                path_to_utf8(clips_)};
    auto run = os::run_capture(gen, tlv::test::kToolBound);
    ASSERT_TRUE(run && run->exit_code == 0);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(clips_, ec);
  }
  void SetUp() override {
    fs::create_directories(root_ / "data");
    // Quick renders: no optical or AI slow frames, no signature or watermark.
    std::ofstream(root_ / "data" / "tolvana.ini")
        << "[general]\nfirma =\n[video]\ncuadros_lentos = mezcla\ncodificador = x264\n"
           "marca_animada = no\n";
    os::env_set("TLV_CLIPS", path_to_utf8(clips_));
    os::env_set("TLV_OUT", path_to_utf8(root_ / "salida"));
    jobs::job_table_reset_for_tests();
  }
  // Runs the job under `key` and notes every stage it shows, as the table
  // stores it: none is missed however busy the machine. `on_stage` runs
  // under the table's lock, so it must not call the table.
  jobs::JobOutcome run(const std::string& key, const Json& recipe,
                       const std::function<void(const std::string&)>& on_stage = {}) {
    EXPECT_TRUE(jobs::job_register(key, jobs::kKindDirector, "🧠 prueba", std::nullopt));
    if (auto record = jobs::job_record(key)) stages_.push_back(record->etapa);
    jobs::set_progress_observer_for_tests(
        [&](std::string_view seen, std::string_view stage, double) {
          if (seen != key) return;
          std::lock_guard lock(mutex_);
          if (stages_.empty() || stages_.back() != stage) {
            stages_.emplace_back(stage);
            if (on_stage) on_stage(stages_.back());
          }
        });
    jobs::JobOutcome outcome = director_create(key, recipe);
    jobs::set_progress_observer_for_tests({});
    // Ended as the launcher ends it: the next run of the same recipe is a
    // job of its own, not a second press on a running one.
    jobs::job_finish(key, outcome);
    return outcome;
  }
  std::vector<fs::path> outputs() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root_ / "salida", ec)) {
      if (e.is_regular_file()) out.push_back(e.path());
    }
    return out;
  }

  static inline fs::path clips_;
  test::ProgramFolder folder_{"tlv-director-job-"};
  const std::filesystem::path root_ = folder_.path();
  std::mutex mutex_;
  std::vector<std::string> stages_;
};

const char* kRecipe = R"({"periodo":"todo","cantidad":3,"titulo":"Mi montaje",
  "pedido":"tres bajas con golpe","formato":"vertical",
  "efectos":[{"cuando":"baja","sonidos":["golpe"],"visuales":["zoom"]}]})";

TEST_F(DirectorJob, AFinishedMontageWithItsCoverTextsAndRecord) {
  const Json recipe = json_parse(kRecipe).value();
  ASSERT_EQ(director_plan(recipe).segments.size(), 2u);
  jobs::JobOutcome outcome = run("director:uno", recipe);
  // The plan the job rendered (the flash caches were made by the first one).
  const PlanResult plan = director_plan(recipe);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const fs::path video = path_from_utf8(*outcome.salida);
  const std::string today = local_time_text().substr(0, 10);
  EXPECT_EQ(video.parent_path(), root_ / "salida" / today);
  EXPECT_TRUE(video.filename().string().starts_with("TLV_" + today + "_director_"));
  EXPECT_TRUE(video.filename().string().ends_with("_vertical.mp4"));
  Result<ffmpeg::ProbeInfo> probe = ffmpeg::media_probe(video, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe);
  EXPECT_NEAR(probe->duration, plan.plan["duracion"].get<double>(), 0.1);
  EXPECT_TRUE(probe->has_audio);
  EXPECT_TRUE(fs::exists(exporting::companion_path(video, "jpg")));
  const std::string texts = read_text(exporting::companion_path(video, "txt"));
  EXPECT_NE(texts.find("Mi montaje"), std::string::npos);
  EXPECT_NE(texts.find("TikTok"), std::string::npos);
  EXPECT_EQ(texts.find("Twitch"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "data" / "trabajo" / "director_uno"));
  EXPECT_TRUE(fs::exists(effect_sound_folder() / "golpe.wav"));

  const std::string log = read_text(root_ / "salida" / "exportados.jsonl");
  std::optional<Json> record = json_parse(log.substr(0, log.find('\n')));
  ASSERT_TRUE(record);
  std::vector<std::string> keys;
  for (auto& [k, v] : record->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"fecha", "clip", "clips", "formato", "archivo",
                                            "duracion", "titulo", "pedido"}));
  EXPECT_EQ((*record)["clip"], "director");
  EXPECT_EQ((*record)["clips"].size(), 2u);
  EXPECT_EQ((*record)["titulo"], "Mi montaje");
  EXPECT_EQ((*record)["pedido"], "tres bajas con golpe");
  EXPECT_EQ((*record)["archivo"], path_to_utf8(video));

  const std::vector<std::string> expected = {"Clip 1 de 2", "Clip 2 de 2", "Uniendo",
                                             "Música y efectos", "Portada y textos"};
  std::size_t at = 0;
  for (const std::string& stage : stages_) {
    if (at < expected.size() && stage == expected[at]) ++at;
  }
  EXPECT_EQ(at, expected.size()) << testing::PrintToString(stages_);
}

TEST_F(DirectorJob, NoKillsFailsWithTheNoticeWithoutWaitingForTheSlot) {
  jobs::JobOutcome outcome = run("director:nada", Json{{"periodo", "hoy"}, {"arma", "pistola"}});
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "No encontré bajas que cumplan el pedido. Prueba con otro periodo o sin filtros.");
  for (const std::string& stage : stages_) EXPECT_EQ(stage, "En cola");
  EXPECT_TRUE(outputs().empty());
}

TEST_F(DirectorJob, ACancelDuringThePartsLeavesNothing) {
  // The ffmpeg runs in the job's work folder wait for a go-ahead that the
  // test gives only after cancelling, so the cancel lands while the first
  // part is under way.
  const std::string key = "director:cancelado";
  const fs::path go = root_ / "adelante";
  const fs::path tools = root_ / "tools" / "ffmpeg";
  fs::create_directories(tools);
  const std::string real = path_to_utf8(os::find_on_path("ffmpeg").value());
  ASSERT_TRUE(write_file_atomic(tools / "ffmpeg",
                                "#!/bin/sh\ncase \"$*\" in *director_cancelado*)\n  n=0\n"
                                "  while [ ! -e '" +
                                    path_to_utf8(go) +
                                    "' ] && [ $n -lt 3000 ]; do sleep 0.1; n=$((n+1)); done\n"
                                    "esac\nexec '" +
                                    real + "' \"$@\"\n"));
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  std::atomic<bool> first_part{false}, ended{false};
  std::thread canceller([&] {
    test::wait_until([&] { return first_part || ended; });
    if (first_part) jobs::job_cancel(key);
    std::ofstream(go) << "ya";
  });
  jobs::JobOutcome outcome = run(key, json_parse(kRecipe).value(), [&](const std::string& stage) {
    if (stage == "Clip 1 de 2") first_part = true;
  });
  ended = true;
  canceller.join();
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Cancelado");
  EXPECT_TRUE(outputs().empty());
  EXPECT_FALSE(fs::exists(root_ / "data" / "trabajo" / "director_cancelado"));
  EXPECT_NE(std::find(stages_.begin(), stages_.end(), "Clip 1 de 2"), stages_.end());
  for (const std::string& stage : stages_) EXPECT_NE(stage, "Clip 2 de 2");
}

TEST_F(DirectorJob, EffectSoundsAreMadeOnceAndKept) {
  // A wrapper in the tools folder counts the runs and hands over to ffmpeg.
  const fs::path tools = root_ / "tools" / "ffmpeg";
  fs::create_directories(tools);
  const fs::path count = root_ / "runs.txt";
  const std::string real = path_to_utf8(os::find_on_path("ffmpeg").value());
  ASSERT_TRUE(write_file_atomic(tools / "ffmpeg", "#!/bin/sh\necho run >> '" + path_to_utf8(count) +
                                                      "'\nexec '" + real + "' \"$@\"\n"));
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  for (const EffectSoundSpec* spec :
       {effect_sound_spec("explosion"), effect_sound_spec("whoosh"), effect_sound_spec("golpe"),
        effect_sound_spec("fuegos"), effect_sound_spec("explosion_fuerte")}) {
    ASSERT_NE(spec, nullptr);
    std::optional<fs::path> made = effect_sound_file(spec->name);
    ASSERT_TRUE(made) << spec->name;
    // A WAV of at least 0.2 s of 48 kHz stereo 16-bit sound.
    Result<std::string> bytes = read_file_bytes(*made);
    ASSERT_TRUE(bytes) << spec->name;
    EXPECT_TRUE(bytes->starts_with("RIFF")) << spec->name;
    EXPECT_GT(bytes->size(), 44u + 48000u * 4u / 5u) << spec->name;
  }
  EXPECT_EQ(read_text(count), "run\nrun\nrun\nrun\nrun\n");
  // The second montage finds them all: no run at all.
  for (const char* name : {"explosion", "whoosh", "golpe", "fuegos", "explosion_fuerte"}) {
    EXPECT_TRUE(effect_sound_file(name));
  }
  EXPECT_EQ(read_text(count), "run\nrun\nrun\nrun\nrun\n");
  // No temporary of a run stays beside the sounds.
  for (const auto& entry : fs::directory_iterator(effect_sound_folder())) {
    EXPECT_FALSE(is_render_temporary_name(path_to_utf8(entry.path().filename()))) << entry.path();
  }
}

// A clips folder of one day with copies of the generated kill clip (4 s, a
// kill flash at 2.0 s), each with its own kills; and a music library.
class DirectorMontage : public DirectorJob {
 protected:
  void SetUp() override {
    DirectorJob::SetUp();
    os::env_set("TLV_CLIPS", path_to_utf8(own_clips_));
    fs::create_directories(own_clips_ / "2026-12-05" / "Bajas");
    fs::create_directories(data_dir() / "musica");
  }
  // A clip of 4.0 s whose recorder saw one kill at `second`.
  std::string clip(const std::string& name, double second) {
    const std::string id = "2026-12-05/Bajas/MRV_2026-12-05_" + name + ".mp4";
    const fs::path video = own_clips_ / path_from_utf8(id);
    fs::copy_file(clips_ / "2026-12-04" / "Bajas" / "MRV_2026-12-04_20-15-03_baja.mp4", video);
    fs::path sidecar = video;
    sidecar.replace_extension(".json");
    EXPECT_TRUE(json_write_atomic(
        sidecar, Json{{"duracion", 4.0},
                      {"eventos", Json::array({Json{{"tipo", "baja"},
                                                    {"segundo", second},
                                                    {"enemigo", "Rival " + name}}})}}));
    return id;
  }
  // A 20 s song of 1 kHz, quiet but for four loud seconds from 12 s.
  fs::path song(const std::string& file) {
    const fs::path path = data_dir() / "musica" / path_from_utf8(file);
    os::SpawnOptions make;
    make.program = "ffmpeg";
    make.args = {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "aevalsrc='if(between(t,12,16),0.8,0.1)*sin(2*PI*1000*t)':s=48000:d=20",
                 path_to_utf8(path)};
    auto made = os::run_capture(make, tlv::test::kToolBound);
    EXPECT_TRUE(made && made->exit_code == 0);
    return path;
  }
  // A 4 s clip at 60 fps whose every frame differs from the next, so that a
  // cover one frame off is told apart, with kills at (second, headshot). In
  // grey: no coloured patch passes for a kill flash that would move the shot.
  std::string moving_clip(const std::string& name, std::vector<std::pair<double, bool>> kills) {
    const std::string id = "2026-12-05/Bajas/MRV_2026-12-05_" + name + ".mp4";
    const fs::path video = own_clips_ / path_from_utf8(id);
    os::SpawnOptions make;
    make.program = "ffmpeg";
    make.args = {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc2=s=320x180:r=60:d=4", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264",
                 "-preset", "ultrafast", "-vf", "hue=s=0", "-pix_fmt", "yuv420p", "-c:a", "aac",
                 "-shortest", path_to_utf8(video)};
    auto made = os::run_capture(make, tlv::test::kToolBound);
    EXPECT_TRUE(made && made->exit_code == 0);
    Json events = Json::array();
    for (auto [second, headshot] : kills) {
      Json kill = {{"tipo", "baja"}, {"segundo", second}, {"enemigo", "Rival " + name}};
      if (headshot) kill["medallas"] = Json::array({"HEADSHOT"});
      events.push_back(std::move(kill));
    }
    fs::path sidecar = video;
    sidecar.replace_extension(".json");
    EXPECT_TRUE(json_write_atomic(sidecar, Json{{"duracion", 4.0}, {"eventos", events}}));
    return id;
  }
  // The plan the job will make: the first plan leaves the flash caches.
  PlanResult plan_twice(const Json& recipe) {
    (void)director_plan(recipe);
    return director_plan(recipe);
  }

  fs::path own_clips_ = root_ / "clips";
};

// A kill recorded past its clip's length and a song ffmpeg cannot decode:
// the plan leaves both out and says so, and the montage is made.
TEST_F(DirectorMontage, AKillPastTheClipsEndAndAnUnreadableSongAreLeftOut) {
  const std::string inside = clip("10-00-00_a", 2.2);
  const std::string past = clip("11-00-00_b", 6.5);
  song("Rock bueno.wav");
  const fs::path broken = data_dir() / "musica" / "Rock roto.mp3";
  ASSERT_TRUE(write_file_atomic(broken, std::string(4000, 'x')));
  const Json recipe = json_parse(R"({"periodo":"todo","cantidad":2,"camara_lenta":false,
    "efectos":[{"cuando":"baja","sonidos":["golpe"],"visuales":["destello"]}],
    "musica":{"genero":"rock"}})").value();

  const PlanResult plan = plan_twice(recipe);
  ASSERT_EQ(plan.plan["bajas"].size(), 1u);
  EXPECT_EQ(plan.plan["bajas"][0]["key"], inside + "#2.2");
  EXPECT_EQ(plan.plan["avisos"],
            Json::array({"Dejé fuera la baja del segundo 6.5 de " + past +
                             ": el clip dura 4.0 s.",
                         "No pude leer la canción «Rock roto.mp3» (¿archivo dañado?): no la uso."}));
  EXPECT_EQ(plan.plan["musica"]["archivo"], "Rock bueno.wav");
  // Measured once: the next plans read the length 0 instead of decoding again.
  EXPECT_EQ(json_read_file(song_sidecar_path(broken, "energia")).value_or(Json()),
            Json({{"drop", 0.0}, {"dur", 0.0}}));

  jobs::JobOutcome outcome = run("director:fuera", recipe);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  Result<ffmpeg::ProbeInfo> probe = ffmpeg::media_probe(path_from_utf8(*outcome.salida), ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->has_audio);
  EXPECT_NEAR(probe->duration, plan.plan["duracion"].get<double>(), 0.1);
}

// The loudness of one band of the video's sound every 50 ms.
std::vector<double> band_levels(const fs::path& video, const std::string& filter) {
  os::SpawnOptions decode;
  decode.program = "ffmpeg";
  decode.args = {"-hide_banner", "-v", "error", "-i", path_to_utf8(video), "-vn", "-af", filter,
                 "-ac", "1", "-ar", "8000", "-f", "f32le", "-"};
  decode.out = os::OutputMode::Pipe;
  auto run = os::run_capture(decode, tlv::test::kToolBound);
  EXPECT_TRUE(run && run->exit_code == 0);
  std::vector<double> levels;
  if (!run) return levels;
  const std::size_t window = 400;
  const std::size_t samples = run->out.size() / 4;
  for (std::size_t at = 0; at + window <= samples; at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) {
      float v = 0;
      std::memcpy(&v, run->out.data() + i * 4, 4);
      sum += static_cast<double>(v) * v;
    }
    levels.push_back(std::sqrt(sum / window));
  }
  return levels;
}

// What the player hears: the song's strongest moment on the kill, the kill's
// sound at the kill and nowhere before it.
TEST_F(DirectorMontage, TheSongsDropAndTheEffectSoundLandOnTheKill) {
  clip("10-00-00_a", 2.2);
  song("Rock bueno.wav");
  const Json recipe = json_parse(R"({"periodo":"todo","cantidad":1,"camara_lenta":false,
    "audio_juego":false,"voz":false,"efectos":[{"cuando":"baja","sonidos":["golpe"]}],
    "musica":{"genero":"rock","sincronizar":"primer_impacto"}})").value();
  const PlanResult plan = plan_twice(recipe);
  ASSERT_EQ(plan.segments.size(), 1u);
  ASSERT_EQ(plan.segments[0].kills.size(), 1u);
  EXPECT_NEAR(plan.plan["musica"]["drop"].get<double>(), 12.0, 0.11);
  const double kill = part_output_time(plan.segments[0].timeline.tramos,
                                       plan.segments[0].kills[0].disparo);
  ASSERT_GT(kill, 1.0);  // room before it to hear the song quiet

  jobs::JobOutcome outcome = run("director:oido", recipe);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const fs::path video = path_from_utf8(*outcome.salida);
  const double step = 0.05;

  // The song's band: quiet, then loud from the kill on (the first window of
  // a loud run of a quarter second).
  const std::vector<double> song_band =
      band_levels(video, "bandpass=f=1000:width_type=h:w=300,bandpass=f=1000:width_type=h:w=300");
  ASSERT_FALSE(song_band.empty());
  const double song_top = *std::ranges::max_element(song_band);
  std::optional<std::size_t> rise;
  for (std::size_t i = 0; i + 5 <= song_band.size() && !rise; ++i) {
    bool loud = true;
    for (std::size_t k = i; k < i + 5; ++k) loud = loud && song_band[k] >= 0.5 * song_top;
    if (loud) rise = i;
  }
  ASSERT_TRUE(rise);
  EXPECT_NEAR(static_cast<double>(*rise) * step, kill, 0.15);

  // The effect's low band: its loudest window at the kill, silence well before.
  const std::vector<double> low = band_levels(video, "lowpass=f=120,lowpass=f=120");
  ASSERT_FALSE(low.empty());
  const auto peak = std::ranges::max_element(low);
  const double at = static_cast<double>(peak - low.begin()) * step;
  EXPECT_GE(at, kill - 0.1);
  EXPECT_LE(at, kill + 0.25);
  for (std::size_t i = 0; static_cast<double>(i) * step < kill - 0.3 && i < low.size(); ++i) {
    EXPECT_LT(low[i], 0.1 * *peak) << static_cast<double>(i) * step;
  }
}

// The montage's cover (the first headshot + 0.2 s) is written by the part that
// holds it while that part is rendered: the same frame a grab from the
// finished montage finds at that second, and no run decodes the montage for
// it. A cover second past its part's end (a headshot at the clip's very end)
// lies in the next part of the montage: the cover is then grabbed from the
// montage, as before. The parts keep their sound uncompressed for the join,
// which encodes the montage's sound once, with or without effect sounds: the
// cover is the montage's frame either way.
TEST_F(DirectorMontage, TheCoverIsTheMontagesFrameWrittenByItsPart) {
  struct Case {
    const char* name;
    std::pair<double, bool> first, second;  // each clip's kill: second, headshot
    bool by_the_part;
    const char* effects;  // with sounds the join mixes in the same run
  };
  for (const Case& c :
       {Case{"parte", {2.0, false}, {2.0, true}, true,
             R"([{"cuando":"baja","sonidos":["golpe"]}])"},
        Case{"parte_sin_efectos", {2.0, false}, {2.0, true}, true, "[]"},
        Case{"pasada", {3.99, true}, {2.0, false}, false, "[]"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(own_clips_ / "2026-12-05" / "Bajas");
    fs::create_directories(own_clips_ / "2026-12-05" / "Bajas");
    moving_clip("10-00-00_a", {c.first});
    moving_clip("11-00-00_b", {c.second});
    // A wrapper notes every ffmpeg run of the job and hands over to ffmpeg.
    const fs::path tools = root_ / "tools" / "ffmpeg";
    fs::create_directories(tools);
    const fs::path runs = root_ / (std::string(c.name) + "_runs.txt");
    const std::string real = path_to_utf8(os::find_on_path("ffmpeg").value());
    ASSERT_TRUE(write_file_atomic(tools / "ffmpeg", "#!/bin/sh\necho \"$*\" >> '" +
                                                        path_to_utf8(runs) + "'\nexec '" + real +
                                                        "' \"$@\"\n"));
    fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
    const Json recipe = json_parse(R"({"periodo":"todo","cantidad":2,"camara_lenta":false,
      "formato":"horizontal","efectos":)" + std::string(c.effects) + "}").value();

    // Where the cover lies: the headshot's part, and the second inside it.
    const PlanResult plan = plan_twice(recipe);
    ASSERT_EQ(plan.segments.size(), 2u);
    const std::size_t part = c.first.second ? 0 : 1;
    ASSERT_EQ(plan.segments[part].kills.size(), 1u);
    ASSERT_TRUE(plan.segments[part].kills[0].headshot);
    const double inside =
        part_output_time(plan.segments[part].timeline.tramos, plan.segments[part].kills[0].disparo) +
        0.2;
    const double part_length = plan.segments[part].timeline.salida;
    if (c.by_the_part) {
      ASSERT_LT(inside, part_length - 0.1);
    } else {
      ASSERT_GT(inside, part_length + 0.03);
    }
    const double second = (part == 1 ? plan.segments[0].timeline.salida : 0.0) + inside;

    jobs::JobOutcome outcome = run(std::string("director:") + c.name, recipe);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const fs::path video = path_from_utf8(*outcome.salida);
    const fs::path cover = exporting::companion_path(video, "jpg");
    ASSERT_TRUE(fs::is_regular_file(cover));

    // Which runs made it: one part render was asked for the cover; a grab
    // from the montage only when that part could not write it.
    const std::string noted = read_text(runs);
    std::size_t asked = 0, grabbed = 0, pcm = 0;
    for (std::size_t at = 0; at < noted.size();) {
      std::size_t end = noted.find('\n', at);
      if (end == std::string::npos) end = noted.size();
      const std::string line = noted.substr(at, end - at);
      if (line.find(ffmpeg::kRenderCoverPattern) != std::string::npos) ++asked;
      if (line.find("-c:a pcm_s16le") != std::string::npos) ++pcm;
      if (line.find("-i " + path_to_utf8(video) + " -frames:v 1") != std::string::npos) ++grabbed;
      at = end + 1;
    }
    EXPECT_EQ(asked, 1u) << noted;
    EXPECT_EQ(grabbed, c.by_the_part ? 0u : 1u) << noted;
    EXPECT_EQ(pcm, 2u) << noted;  // both parts, whatever the join mixes

    // The cover against the montage's frame at the cover second and the
    // frames either side: the same frame (by encoding, nearly the same
    // pixels), and no neighbour of it.
    std::map<int, double> psnr;
    for (int step : {-1, 0, 1}) {
      const fs::path grab = root_ / (std::string(c.name) + std::to_string(step + 1) + ".jpg");
      exporting::cover_frame(video, second + step / 60.0, grab);
      ASSERT_TRUE(fs::is_regular_file(grab));
      const std::vector<double> p = test::frame_psnr(grab, cover);
      ASSERT_EQ(p.size(), 1u);
      psnr[step] = p[0];
    }
    EXPECT_GE(psnr[0], 30.0);
    for (int step : {-1, 1}) EXPECT_LT(psnr[step], psnr[0]) << "frame " << step;
  }
}

}  // namespace
}  // namespace tlv::director

namespace tlv::director {
namespace {

// The number of frames at the end of a video that repeat the one before
// them (every frame of the clips used differs from the next).
std::size_t repeated_tail(const fs::path& video) {
  os::SpawnOptions hash;
  hash.program = "ffmpeg";
  hash.args = {"-hide_banner", "-v", "error", "-i", path_to_utf8(video), "-map", "0:v",
               "-f", "framemd5", "-"};
  auto run = os::run_capture(hash, tlv::test::kToolBound);
  EXPECT_TRUE(run && run->exit_code == 0);
  std::vector<std::string> sums;
  std::istringstream lines(run ? run->out : "");
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
  }
  std::size_t held = 0;
  while (held + 1 < sums.size() && sums[sums.size() - 2 - held] == sums.back()) ++held;
  return held;
}

// Zoom and shake on a kill of a clip whose sound ends long before its
// picture: the part lasts its plan's length, as it does without effects,
// and its picture moves to its last frame instead of holding it over the
// rest of the clip.
TEST_F(DirectorMontage, EffectsOverAClipWhoseSoundEndsEarlyKeepThePlansLength) {
  const std::string id = "2026-12-05/Bajas/MRV_2026-12-05_10-00-00_corto.mp4";
  const fs::path video = own_clips_ / path_from_utf8(id);
  os::SpawnOptions make;
  make.program = "ffmpeg";
  make.args = {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=s=320x180:r=30:d=12", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264",
               "-preset", "ultrafast", "-vf", "hue=s=0", "-pix_fmt", "yuv420p", "-c:a", "aac",
               path_to_utf8(video)};
  auto made = os::run_capture(make, tlv::test::kToolBound);
  ASSERT_TRUE(made && made->exit_code == 0);
  fs::path sidecar = video;
  sidecar.replace_extension(".json");
  ASSERT_TRUE(json_write_atomic(
      sidecar, Json{{"duracion", 12.0},
                    {"eventos", Json::array({Json{{"tipo", "baja"},
                                                  {"segundo", 6.0},
                                                  {"enemigo", "Rival"}}})}}));
  for (const char* effects : {R"(["zoom","sacudida"])", "[]"}) {
    SCOPED_TRACE(effects);
    const Json recipe = json_parse(R"({"periodo":"todo","cantidad":1,"camara_lenta":false,
      "formato":"horizontal","efectos":[{"cuando":"baja","visuales":)" + std::string(effects) +
                                   "}]}").value();
    const PlanResult plan = plan_twice(recipe);
    ASSERT_EQ(plan.segments.size(), 1u);
    const double planned = plan.segments[0].timeline.salida;
    ASSERT_LT(plan.segments[0].timeline.tramos.back().b, 11.0);  // the cut ends well before the clip

    jobs::JobOutcome outcome = run(std::string("director:corto") + effects, recipe);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const fs::path out = path_from_utf8(*outcome.salida);
    Result<ffmpeg::ProbeInfo> probe = ffmpeg::media_probe(out, ffmpeg::kProbeLimit, {});
    ASSERT_TRUE(probe);
    EXPECT_NEAR(probe->duration, planned, 1.0 / 60 + 0.03);
    // The clip's frames are 1/30 s apart: at 60 fps each shows twice.
    EXPECT_LE(repeated_tail(out), 2u);
    fs::remove(out);
  }
}

}  // namespace
}  // namespace tlv::director
