// The listening job against the fake Gemini and Cloudflare services, with
// songs made of tones by the real ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/music_files.h"
#include "base/owner.h"
#include "ffmpeg/ffmpeg.h"
#include "music/internal.h"
#include "support/program_folder.h"
#include "unit/ai/ai_fixture.h"
#include "os/process.h"
#include "os/system.h"
#include "support/wait.h"

namespace tlv::music {
namespace {

namespace fs = std::filesystem;
using fakes::cloudflare_error;
using fakes::cloudflare_run_reply;
using fakes::gemini_answer;
using fakes::gemini_error;
using fakes::Received;
using Strings = std::vector<std::string>;

const std::string kJob(kListenJobKey);
const std::string kCfModel(ai::kCloudflareDefaultModel);

struct Stage {
  std::string etapa;
  double pct;
};

// Runs library_listen_job() on songs it makes itself, with the AI services answered by fakes.
// SetUp registers the job by hand, because tests that call the job directly have no launcher to do
// it, and records the progress of that job alone. A test picks the services with
// only_cloudflare(), only_gemini() or both(), scripts their answers, runs the job, then reads the
// genre sidecars, the stages and the requests received.
class Listen : public aitest::AiFixture {
 protected:
  void SetUp() override {
    AiFixture::SetUp();
    if (!ffmpeg::ffmpeg_path()) GTEST_SKIP() << "ffmpeg is not installed";
    jobs::job_register(kJob, jobs::kKindDirectorMusic, kListenJobTitle, std::nullopt);
    jobs::set_progress_observer_for_tests([this](std::string_view key, std::string_view etapa,
                                                 double pct) {
      if (key != kJob) return;
      std::lock_guard hold(lock_);
      stages_.push_back({std::string(etapa), pct});
    });
  }
  // Also runs after a skipped SetUp, so it must cope with nothing set up. The observer goes first
  // because it captures this object.
  void TearDown() override {
    jobs::set_progress_observer_for_tests({});
    if (saved_path_) fakes::set_env("PATH", *saved_path_);
    AiFixture::TearDown();
  }

  fs::path library() const { return root_ / "data" / "musica"; }

  // A tone of `seconds` as AAC in the library, with a title tag.
  fs::path song(const std::string& file, double seconds, const std::string& title = "") {
    fs::create_directories(library());
    const fs::path out = library() / file;
    os::SpawnOptions options;
    // Needs a working ffmpeg, so songs are made before a test takes it away; the path is not
    // checked again here.
    options.program = *ffmpeg::ffmpeg_path();
    options.args = {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=330:duration=" + std::to_string(seconds)};
    if (!title.empty()) options.args.insert(options.args.end(), {"-metadata", "title=" + title});
    // ffmpeg applies options to the file that follows them, so the title and the codec settings
    // have to stand before the output path.
    options.args.insert(options.args.end(), {"-c:a", "aac", "-b:a", "32k", path_to_utf8(out)});
    const auto run = os::run_capture(options, tlv::test::kToolBound);
    EXPECT_TRUE(run && run->exit_code == 0) << file;
    return out;
  }
  // Writes a genre, which is what makes the job pass the song over. A failed ASSERT in here leaves
  // this helper, not the calling test.
  void tagged(const fs::path& song_path, const std::string& genero) {
    ASSERT_TRUE(
        json_write_atomic(song_sidecar_path(song_path, "genero"), Json{{"genero", genero}}));
  }
  // A missing or unreadable sidecar gives null, so a lookup then fails the comparison instead of
  // ending the test with an exception.
  Json genre_of(const fs::path& song_path) {
    return json_read_file(song_sidecar_path(song_path, "genero")).value_or(Json());
  }
  std::vector<Stage> stages() {
    std::lock_guard hold(lock_);
    return stages_;
  }
  Strings stage_texts() {
    Strings out;
    for (const Stage& s : stages()) out.push_back(s.etapa);
    return out;
  }
  // The user message of each Cloudflare run request.
  Strings cloudflare_prompts() {
    Strings out;
    for (const Received& r : cloudflare_.requests(cloudflare_.run_path(kCfModel))) {
      out.push_back(Json::parse(r.body)["messages"][1]["content"].get<std::string>());
    }
    return out;
  }

  // Guards stages_, since a job started by the launcher may report from another thread while the
  // test reads.
  std::mutex lock_;
  std::vector<Stage> stages_;
  // The PATH from before a test changed it, empty while untouched; set it before the change or
  // TearDown cannot restore it.
  std::optional<std::string> saved_path_;
};

TEST_F(Listen, RulesText) {
  // size() counts bytes, and an accented letter takes two in UTF-8, so this is not the number of
  // characters. It pins the rules: changing their length means changing this number.
  EXPECT_EQ(listen_rules().size(), 449u);
  EXPECT_TRUE(listen_prompt_gemini().starts_with(
      "Escucha esta canción (es música de fondo para un video de videojuegos). Responde SOLO"));
  EXPECT_EQ(listen_prompt_cloudflare("Lluvia", "{}"),
            "No puedes oír la canción: adivina su género por su nombre de archivo «Lluvia» y sus "
            "datos {}. Si no hay pistas suficientes, pon \"genero\": \"\". " +
                listen_rules());
}

TEST_F(Listen, AnswersAreRead) {
  struct Case {
    std::string answer;
    std::string genero;
    Strings etiquetas;
    std::int64_t energia;
  };
  // Each field is read on its own, and a bad one falls back to empty or 0. Tags are lower-cased,
  // non-text ones dropped and the list cut at twelve: of A to M, the M is lost. Energy has to be a
  // whole number that fits 64 signed bits, so 3.5 and 9223372036854775808, one past the largest,
  // give 0, but 9 and -2 pass without being limited.
  const std::vector<Case> cases = {
      {R"({"genero": "Synthwave", "etiquetas": ["Synthwave", "Retro", 80], "energia": 4})",
       "Synthwave", {"synthwave", "retro"}, 4},
      {R"({"genero": "x", "energia": 3.5})", "x", {}, 0},
      {R"({"genero": "x", "energia": 9})", "x", {}, 9},
      {R"({"genero": "x", "energia": -2})", "x", {}, -2},
      {R"({"genero": "x", "energia": 9223372036854775808})", "x", {}, 0},
      {R"({"genero": 5, "etiquetas": "rock", "energia": "4"})", "", {}, 0},
      {R"({"etiquetas": ["A","B","C","D","E","F","G","H","I","J","K","L","M"]})", "",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, 0},
      {R"([1, 2])", "", {}, 0},
  };
  for (const Case& c : cases) {
    const ListenAnswer read = listen_answer_read(Json::parse(c.answer));
    EXPECT_EQ(read.genero, c.genero) << c.answer;
    EXPECT_EQ(read.etiquetas, c.etiquetas) << c.answer;
    EXPECT_EQ(read.energia, c.energia) << c.answer;
  }
}

TEST_F(Listen, ATaggedLibraryIsDoneWithoutAnyAi) {
  only_cloudflare();
  tagged(song("a.m4a", 1), "rock");
  tagged(song("b.m4a", 1), "pop");
  const jobs::JobOutcome outcome = library_listen_job(kJob);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(cloudflare_.server.received().empty());
  EXPECT_TRUE(gemini_.received().empty());
  // Nothing to do also means no AI needed at all.
  settings("usar_gemini = no\nusar_cloudflare = no\n");
  // With a song still to hear, the same settings end in kNoConnection, as StopsAndTheirTexts
  // checks.
  EXPECT_TRUE(library_listen_job(kJob).ok);
}

TEST_F(Listen, EachSongIsHeardInTurnAndSaved) {
  only_cloudflare();
  const fs::path a = song("a.m4a", 1);
  const fs::path b = song("b.m4a", 1);
  const fs::path c = song("c.m4a", 1);
  tagged(song("d.m4a", 1), "   ");  // only blanks: no genre yet
  test::write_bytes(song_sidecar_path(a, "nombre"), "  Alba\n");
  // Answers are used up in order and the songs are heard by name, so the first belongs to a.m4a
  // and the one without a genre to d.m4a.
  cloudflare_.run(kCfModel,
                  {cloudflare_run_reply(
                       R"({"genero": "Synthwave", "etiquetas": ["Synthwave", "Retro", 80], "energia": 4})"),
                   cloudflare_run_reply(R"({"genero": "Lo-fi", "energia": 3.5})"),
                   cloudflare_run_reply(R"({"genero": "Metal", "energia": 9})"),
                   cloudflare_run_reply(R"({"etiquetas": ["x"]})")});
  const jobs::JobOutcome outcome = library_listen_job(kJob);
  ASSERT_TRUE(outcome.ok) << outcome.error;

  std::vector<Stage> listening;
  for (const Stage& s : stages()) {
    if (s.etapa.starts_with("Escuchando ")) listening.push_back(s);
  }
  ASSERT_EQ(listening.size(), 4u);
  EXPECT_EQ(listening[0].etapa, "Escuchando Alba (1 de 4)");
  EXPECT_EQ(listening[1].etapa, "Escuchando b.m4a (2 de 4)");
  // A song starts at the share already done: 0, 1 and 3 of 4 songs give 0, 25 and 75.
  EXPECT_DOUBLE_EQ(listening[0].pct, 0);
  EXPECT_DOUBLE_EQ(listening[1].pct, 25);
  EXPECT_DOUBLE_EQ(listening[3].pct, 75);
  // Index 1 is the second report of the first song. Its 50 comes before the 25 of the next song,
  // so the reports cannot be put in order by percentage.
  EXPECT_EQ(stages()[1].etapa,
            "Adivinando el género con " + kCfModel + " (Cloudflare no oye audio)");
  EXPECT_DOUBLE_EQ(stages()[1].pct, 50);

  const Json first = genre_of(a);
  EXPECT_EQ(first["genero"], "Synthwave");
  EXPECT_EQ(first["etiquetas"], Json::parse(R"(["synthwave", "retro"])"));
  EXPECT_EQ(first["energia"], 4);
  EXPECT_EQ(first["fuente"], "ia");
  EXPECT_EQ(genre_of(b)["energia"], 0);
  EXPECT_EQ(genre_of(c)["energia"], 9);
  // An answer without a genre leaves the song for the next run.
  const fs::path d = library() / "d.m4a";
  // The sidecar is written all the same: the blanks give way to an empty genre and the tag is
  // kept. The log shows this empty genre as null.
  EXPECT_EQ(genre_of(d)["genero"], "");
  EXPECT_EQ(genre_of(d)["etiquetas"], Json::parse(R"(["x"])"));

  const std::string log = log_text();
  EXPECT_NE(log.find("[DIRECTOR] Alba → \"Synthwave\""), std::string::npos) << log;
  EXPECT_NE(log.find("[DIRECTOR] d.m4a → null"), std::string::npos) << log;
  EXPECT_EQ(cloudflare_prompts().size(), 4u);
}

TEST_F(Listen, TheSongsOwnTagsOrEmptyDataWithoutFfprobe) {
  only_cloudflare();
  song("a.m4a", 1, "Lluvia de \"verano\"");
  cloudflare_.run(kCfModel, {cloudflare_run_reply(R"({"genero": "Pop"})")});
  ASSERT_TRUE(library_listen_job(kJob).ok);
  ASSERT_EQ(cloudflare_prompts().size(), 1u);
  // The brace right after the title shows that no other tag reaches the prompt. The quotes are
  // escaped twice here, once for JSON and once for C++.
  EXPECT_NE(cloudflare_prompts()[0].find(
                "«a.m4a» y sus datos {\"title\":\"Lluvia de \\\"verano\\\"\"}. Si no hay"),
            std::string::npos)
      << cloudflare_prompts()[0];

  // ffmpeg alone in a folder and nothing on the search path: no ffprobe.
  const fs::path lone = root_ / "solo";
  fs::create_directories(lone);
  fs::create_symlink(*ffmpeg::ffmpeg_path(), lone / "ffmpeg");
  saved_path_ = os::env_get("PATH");
  fakes::set_env("PATH", path_to_utf8(root_ / "vacio"));
  only_cloudflare("[ffmpeg]\nruta = " + path_to_utf8(lone / "ffmpeg") + "\n");
  // Checks the setup itself: with ffprobe still found, the empty data below would prove nothing.
  ASSERT_FALSE(ffmpeg::ffprobe_path());
  song("b.m4a", 1, "Otra");
  ASSERT_TRUE(library_listen_job(kJob).ok);
  // Two in all: a.m4a got its genre in the first run, so the second asks about b.m4a alone.
  ASSERT_EQ(cloudflare_prompts().size(), 2u);
  EXPECT_NE(cloudflare_prompts()[1].find("«b.m4a» y sus datos {}. Si no hay"), std::string::npos)
      << cloudflare_prompts()[1];
}

TEST_F(Listen, GeminiHearsAShortMonoCopy) {
  only_gemini("modelo = gemini-x\n");
  gemini_.script("gemini-x", {gemini_answer({R"({"genero": "Épica orquestal", "energia": 5})"})});
  const fs::path a = song("larga.m4a", 600);
  ASSERT_TRUE(library_listen_job(kJob).ok);
  EXPECT_EQ(genre_of(a)["genero"], "Épica orquestal");

  const auto uploads = gemini_.requests("POST", "/upload/v1beta/files");
  // The first request announces the file and the second carries its bytes, which are saved below
  // to be measured like any song.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].header("X-Goog-Upload-Header-Content-Type"), "audio/mp4");
  EXPECT_NE(uploads[0].body.find("\"display_name\":\"cancion.m4a\""), std::string::npos);
  const fs::path heard = root_ / "oido.m4a";
  test::write_bytes(heard, uploads[1].body);
  // 600 seconds are cut to 240. The margin allows for encoded audio not ending exactly on the
  // second.
  EXPECT_NEAR(audio_duration(heard), 240, 0.5);
  os::SpawnOptions probe;
  probe.program = *ffmpeg::ffprobe_path();
  probe.args = {"-v", "error", "-show_entries", "stream=channels,sample_rate", "-of", "json",
                path_to_utf8(heard)};
  const auto info = os::run_capture(probe, tlv::test::kToolBound);
  ASSERT_TRUE(info);
  const Json stream = Json::parse(info->out)["streams"][0];
  EXPECT_EQ(stream["channels"], 1);
  EXPECT_EQ(stream["sample_rate"], "22050");

  const auto parts = Json::parse(gemini_.generate_requests().at(0).body)["contents"][0]["parts"];
  EXPECT_EQ(parts[0]["fileData"]["mimeType"], "audio/mp4");
  EXPECT_EQ(parts[1]["text"], listen_prompt_gemini());
  EXPECT_EQ(gemini_.requests("DELETE", "/v1beta/files/abc123").size(), 1u);
  EXPECT_FALSE(fs::exists(job_work_folder(kJob)));  // the copy went with the folder
}

TEST_F(Listen, GeminiFailingFallsBackToCloudflare) {
  both("modelo = gemini-x\n");
  gemini_.script("gemini-x", {gemini_error(403, "no")});
  cloudflare_.run(kCfModel, {cloudflare_run_reply(R"({"genero": "Rock"})")});
  const fs::path a = song("a.m4a", 1);
  const jobs::JobOutcome outcome = library_listen_job(kJob);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(genre_of(a)["genero"], "Rock");
  // Kept in a variable because stage_texts() builds a new list per call, and begin() and end()
  // must come from the same one.
  const Strings texts = stage_texts();
  const auto fallback = std::find(texts.begin(), texts.end(), "Se usa el respaldo: Cloudflare");
  ASSERT_NE(fallback, texts.end());
  EXPECT_EQ(*(fallback + 1), "Adivinando el género con " + kCfModel + " (Cloudflare no oye audio)");
  EXPECT_NE(log_text().find("[IA] respaldo: Cloudflare (Gemini: la clave de Gemini no es válida"),
            std::string::npos);
  // The uploaded copy was removed on the service whatever the answer.
  EXPECT_EQ(gemini_.requests("DELETE", "/v1beta/files/abc123").size(), 1u);
}

TEST_F(Listen, StopsAndTheirTexts) {
  const fs::path a = song("a.m4a", 1);
  song("b.m4a", 1);
  settings("usar_gemini = no\nusar_cloudflare = no\n");
  EXPECT_EQ(library_listen_job(kJob).error, ai::kNoConnection);

  both("modelo = gemini-x\n");
  gemini_.script("gemini-x", {gemini_error(403, "no")});
  cloudflare_.run(kCfModel, {cloudflare_error(500, "roto")});
  EXPECT_EQ(library_listen_job(kJob).error,
            "Gemini: la clave de Gemini no es válida o no tiene permiso (Ajustes → IA) · "
            "Cloudflare: Cloudflare respondió 500: roto");
  // The first song failing stops the run: the second was never asked.
  EXPECT_EQ(cloudflare_.requests(cloudflare_.run_path(kCfModel)).size(), 1u);
  EXPECT_FALSE(fs::exists(song_sidecar_path(a, "genero")));

  // ffmpeg missing for Gemini is that connection's error.
  only_gemini("[ffmpeg]\nruta = /no/existe/ffmpeg\n");
  saved_path_ = os::env_get("PATH");
  fakes::set_env("PATH", path_to_utf8(root_ / "vacio"));
  EXPECT_EQ(library_listen_job(kJob).error, "falta ffmpeg");

  // ffmpeg is still missing here, so getting Cancelado and not that error shows that the
  // cancellation wins.
  jobs::job_cancel(kJob);
  EXPECT_EQ(library_listen_job(kJob).error, "Cancelado");
}

TEST_F(Listen, TheLauncherRunsItAsAJob) {
  only_cloudflare();
  cloudflare_.run(kCfModel, {cloudflare_run_reply(R"({"genero": "Rock"})")});
  song("a.m4a", 1);
  // Drops the job that SetUp registered, so that the launch creates the record checked below.
  jobs::job_table_reset_for_tests();
  const Json reply = jobs::job_launch(jobs::kKindDirectorMusic, kListenJobKey, kListenJobTitle,
                                      std::nullopt, library_listen_job);
  // ok says that the job was started; how it ended is read from the record after the wait.
  EXPECT_EQ(reply, (Json{{"ok", true}}));
  ASSERT_TRUE(jobs::jobs_wait_idle(std::chrono::minutes(2)));
  const auto record = jobs::job_record(kJob);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->tipo, "director-musica");
  EXPECT_EQ(record->etapa, "Listo");
  EXPECT_EQ(record->pct, 100);
}

}  // namespace
}  // namespace tlv::music
