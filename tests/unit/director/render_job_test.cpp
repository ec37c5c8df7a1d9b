// The "director" job with real ffmpeg on the generated clips folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "director/director.h"
#include "export/jobs.h"
#include "ffmpeg/ffmpeg.h"
#include "jobs/jobs.h"
#include "win/process.h"
#include "win/system.h"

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
    auto source = core::env_get("TLV_SOURCE_DIR");
    ASSERT_TRUE(source);
    core::SpawnOptions gen;
    gen.program = "python3";
    gen.args = {path_to_utf8(path_from_utf8(*source) / "tests" / "fixtures" / "make_clips.py"),
                path_to_utf8(clips_)};
    auto run = core::run_capture(gen, std::chrono::minutes(5));
    ASSERT_TRUE(run && run->exit_code == 0);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(clips_, ec);
  }
  void SetUp() override {
    fs::create_directories(root_ / "data");
    set_exe_dir_for_tests(root_);
    // Quick renders: no optical or AI slow frames, no signature or watermark.
    std::ofstream(root_ / "data" / "tolvana.ini")
        << "[general]\nfirma =\n[video]\ncuadros_lentos = mezcla\ncodificador = x264\n"
           "marca_animada = no\n";
    core::env_set("TLV_CLIPS", path_to_utf8(clips_));
    core::env_set("TLV_OUT", path_to_utf8(root_ / "salida"));
    jobs::job_table_reset_for_tests();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Runs the job under `key` while another thread notes every stage it shows.
  jobs::JobOutcome run(const std::string& key, const Json& recipe,
                       const std::function<void(const std::string&)>& on_stage = {}) {
    EXPECT_TRUE(jobs::job_register(key, jobs::kKindDirector, "🧠 prueba", std::nullopt));
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      while (!done) {
        if (auto record = jobs::job_record(key)) {
          std::lock_guard lock(mutex_);
          if (stages_.empty() || stages_.back() != record->etapa) {
            stages_.push_back(record->etapa);
            if (on_stage) on_stage(record->etapa);
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    jobs::JobOutcome outcome = director_create(key, recipe);
    done = true;
    watcher.join();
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
  fs::path root_ = fs::temp_directory_path() / ("tlv-director-job-" + random_id());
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
  Result<ffmpeg::ProbeInfo> probe = ffmpeg::media_probe(video);
  ASSERT_TRUE(probe);
  EXPECT_NEAR(probe->duration, plan.plan["duracion"].get<double>(), 0.1);
  EXPECT_TRUE(probe->has_audio);
  EXPECT_TRUE(fs::exists(exportjob::companion_path(video, "jpg")));
  const std::string texts = read_text(exportjob::companion_path(video, "txt"));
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
  const std::string key = "director:cancelado";
  jobs::JobOutcome outcome = run(key, json_parse(kRecipe).value(), [&](const std::string& stage) {
    if (stage == "Clip 1 de 2") jobs::job_cancel(key);
  });
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Cancelado");
  EXPECT_TRUE(outputs().empty());
  EXPECT_FALSE(fs::exists(root_ / "data" / "trabajo" / "director_cancelado"));
  for (const std::string& stage : stages_) EXPECT_NE(stage, "Clip 2 de 2");
}

TEST_F(DirectorJob, EffectSoundsAreMadeOnceAndKept) {
  // A wrapper in the tools folder counts the runs and hands over to ffmpeg.
  const fs::path tools = root_ / "tools" / "ffmpeg";
  fs::create_directories(tools);
  const fs::path count = root_ / "runs.txt";
  const std::string real = path_to_utf8(core::find_on_path("ffmpeg").value());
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
  EXPECT_FALSE(fs::exists(effect_sound_folder() / "golpe.tmp.wav"));
}

}  // namespace
}  // namespace tlv::director
