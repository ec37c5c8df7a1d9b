/*
 * Runs the analysis of one clip from start to end against the fake Gemini and Cloudflare servers,
 * with real ffmpeg work on a small real video. A typical test writes the settings, scripts the
 * fakes' replies, calls clip_analysis_cached and then reads back the requests, the cache file, the
 * log and the work folder. The order matters: settings and replies have to be in place before the
 * call. The last two tests leave the services out and exercise the cache file alone.
 */
#include <thread>

#include "base/log.h"
#include "base/owner.h"
#include "clips_fixture.h"
#include "ai/internal.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"

namespace {

using namespace tlv;
using namespace tlv::ai;
using tlv::fakes::cloudflare_run_reply;
using tlv::fakes::gemini_answer;
using tlv::fakes::gemini_error;
using tlv::fakes::Received;
using tlv::fakes::Reply;
using aitest::ClipsFixture;
using aitest::kKillClip;
namespace fs = std::filesystem;

// Taken from the program's own list, so the tests follow a change of model names. Entry 0 is the
// model asked first, which is why the tests script that one.
const std::vector<std::string> kGeminiModels = gemini_model_list("");
const std::string kCfModel(kCloudflareDefaultModel);
// One impact, one kill and 80 points: the log line checked below, "1 impactos, 1 bajas, 80/100",
// is counted from this text. The accents and the emoji also have to survive parsing and storing.
const std::string kAnswer =
    R"({"impactos": [{"segundo": 2.5, "tipo": "baja", "importancia": 5, "motivo": "tiro"}],
        "bajas": [{"segundo": 2.6, "enemigo": "Rival", "arma": "Kar98k"}],
        "puntuacion": 80, "titulo": "¡Qué tiro! 🎯"})";

// Keys in the order the object holds them. The lists compared with this are not alphabetical, so
// the tests fail if Json stops keeping insertion order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Gives each test a registered job for the kill clip; the analysis takes the job's id, and its
// work folder is found from the same id.
class Analysis : public ClipsFixture {
 protected:
  std::string job = std::string("ia:") + kKillClip;
  // The base goes first because it resets the job table: a job registered before it would be
  // wiped.
  void SetUp() override {
    ClipsFixture::SetUp();
    jobs::job_register(job, "ia", "IA", kKillClip);
  }
  fs::path work() { return job_work_folder(job); }
};

TEST_F(Analysis, GeminiWatchesALightCopyAndTheAnswerIsCached) {
  // The value has a decimal comma and a fraction; it reaches the request further down as "fps":2.
  only_gemini("cuadros_por_segundo = 2,7\n");
  gemini_.script(kGeminiModels[0], {gemini_answer({kAnswer})});
  const auto record = clip(kKillClip);
  ASSERT_TRUE(clip_analysis_cached(job, record)) << log_text();

  const auto cached = json_read_file(cache_of(kKillClip));
  ASSERT_TRUE(cached);
  // The model's own keys come first, in the order of its answer, and the program's underscored
  // ones follow.
  EXPECT_EQ(keys_of(*cached), (std::vector<std::string>{"impactos", "bajas", "puntuacion", "titulo",
                                                         "_modelo", "_fecha", "_uso", "_duracion"}));
  EXPECT_EQ((*cached)["_modelo"], kGeminiModels[0]);
  // The tolerance is there because an encoded video's length falls on frame limits and is rarely
  // an exact number of seconds.
  EXPECT_NEAR((*cached)["_duracion"].get<double>(), 4.0, 0.1);

  // The copy sent is a 720-line video, and exactly the bytes announced.
  const auto uploads = gemini_.requests("POST", "/upload/v1beta/files");
  // Two requests make one upload: the first announces the length in a header, the second carries
  // the bytes.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].header("X-Goog-Upload-Header-Content-Length"),
            std::to_string(uploads[1].body.size()));
  // Saved beside the data folder, not in the work folder, which is expected to be gone by the end
  // of the test.
  const fs::path sent = root_ / "enviado.mp4";
  ASSERT_TRUE(write_file_atomic(sent, uploads[1].body));
  auto probe = ffmpeg::media_probe(sent, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->height, 720u);

  const auto generate = gemini_.generate_requests();
  ASSERT_EQ(generate.size(), 1u);
  const Json parts = Json::parse(generate[0].body)["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  // Compared as text, so the order of the keys and the whole-number fps are checked too. The video
  // part comes before the prompt.
  EXPECT_EQ(parts[0].dump(),
            R"({"fileData":{"mimeType":"video/mp4","fileUri":"https://generativelanguage.googleapis.com/v1beta/files/abc123"},"videoMetadata":{"fps":2}})");
  EXPECT_EQ(parts[1]["text"], clip_analysis_prompt(record, sibling_gamertag()));

  EXPECT_EQ(gemini_.requests("DELETE", "/v1beta/files/abc123").size(), 1u);
  // The light copy went with this copy's work folder.
  EXPECT_FALSE(fs::exists(work()));
  // files_in gives an empty list for a missing folder as well, so this holds whether or not the
  // parent folder stays.
  EXPECT_TRUE(files_in(root_ / "data" / "trabajo").empty());
  EXPECT_NE(log_text().find(std::string("[IA] ") + kKillClip + " analizado con \"" +
                            kGeminiModels[0] + "\": 1 impactos, 1 bajas, 80/100"),
            std::string::npos)
      << log_text();
}

// A refused key on Gemini moves the same clip to Cloudflare, which gets still frames in place of
// the video.
TEST_F(Analysis, GeminiFailingFallsBackToCloudflareFrames) {
  both();
  gemini_.script(kGeminiModels[0], {gemini_error(403, "no")});
  cloudflare_.run(kCfModel, {cloudflare_run_reply(R"({"puntuacion": 55, "bajas": []})")});
  const auto record = clip(kKillClip);
  ASSERT_TRUE(clip_analysis_cached(job, record)) << log_text();

  const auto probe = ffmpeg::media_probe(record.path, ffmpeg::kProbeLimit, {});
  ASSERT_TRUE(probe);
  // Worked out from the same kills and duration as the program uses, so the number of frames is
  // not fixed in the test. The minimum of four keeps the loops below from passing on an empty
  // list.
  const auto times = cloudflare_frame_times(record.kills, probe->duration);
  ASSERT_GE(times.size(), 4u);
  const std::string n = std::to_string(times.size());

  const auto cached = json_read_file(cache_of(kKillClip));
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)["_modelo"], kCfModel + " (Cloudflare, " + n + " cuadros)");
  EXPECT_EQ(keys_of(*cached), (std::vector<std::string>{"puntuacion", "bajas", "_modelo", "_fecha",
                                                         "_uso", "_duracion"}));

  const auto runs = cloudflare_.requests(cloudflare_.run_path(kCfModel));
  ASSERT_EQ(runs.size(), 1u);
  const Json body = Json::parse(runs[0].body);
  EXPECT_EQ(body["max_tokens"], 1800);
  const Json content = body["messages"][1]["content"];
  // One text part and then one image per frame: 4 frames would make 5 parts.
  ASSERT_EQ(content.size(), times.size() + 1);
  std::string labels;
  // One decimal each, joined by a comma and a space: 1.0 and 2.5 give "1.0, 2.5".
  for (double t : times) labels += (labels.empty() ? "" : ", ") + fixed(t, 1);
  EXPECT_TRUE(content[0]["text"].get<std::string>().starts_with(
      "Recibes " + n + " CUADROS (fotos) del video, en orden, tomados en estos segundos del clip: " +
      labels + ". No es el video completo"));
  for (std::size_t i = 1; i < content.size(); ++i) {
    EXPECT_EQ(content[i]["type"], "image_url");
    // "/9j/" is base64 for the bytes FF D8 FF, which open a JPEG file, so real pictures were sent
    // and not just a label.
    EXPECT_TRUE(content[i]["image_url"]["url"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
  }
  // The upload was removed although Gemini refused, and the copy is gone.
  EXPECT_EQ(gemini_.requests("DELETE", "/v1beta/files/abc123").size(), 1u);
  EXPECT_TRUE(files_in(work()).empty());
  const std::string log = log_text();
  EXPECT_NE(log.find("[IA] respaldo: Cloudflare (Gemini: la clave de Gemini"), std::string::npos);
  // The answer has no "impactos" at all and an empty "bajas"; both are counted as 0.
  EXPECT_NE(log.find("analizado con \"" + kCfModel + " (Cloudflare, " + n + " cuadros)\": 0 impactos, 0 bajas, 55/100"),
            std::string::npos)
      << log;
}

TEST_F(Analysis, ACancelDuringGeminiStopsWithoutCloudflare) {
  both();
  // Cancelling inside the reply puts the cancel in the middle of the Gemini request. The 401 that
  // follows would otherwise lead to Cloudflare, as the 403 does in the test above.
  gemini_.server.on("POST", "/v1beta/models/" + kGeminiModels[0] + ":generateContent",
                    [this](const Received&) {
                      jobs::job_cancel(job);
                      return gemini_error(401, "no");
                    });
  auto done = clip_analysis_cached(job, clip(kKillClip));
  ASSERT_FALSE(done);
  // Gemini's text stands alone, without the "Gemini: … · Cloudflare: …" joining, because the
  // second service was not tried.
  EXPECT_EQ(done.error(), "la clave de Gemini no es válida o no tiene permiso (Ajustes → IA)");
  EXPECT_TRUE(cloudflare_.server.received().empty());
  EXPECT_FALSE(fs::exists(cache_of(kKillClip)));
  // Cancelling does not skip the clean-up: the uploaded file is still deleted from the service.
  EXPECT_EQ(gemini_.requests("DELETE", "/v1beta/files/abc123").size(), 1u);
  EXPECT_TRUE(files_in(work()).empty());
}

TEST_F(Analysis, GarbageAnswersLeaveTheOldCacheWhole) {
  only_cloudflare();
  const Json old = {{"viejo", true}};
  ASSERT_TRUE(json_write_atomic(cache_of(kKillClip), old));
  // Four ways to be unreadable: a web page, a string of 5000 unclosed brackets, a broken UTF-8
  // pair (C3 needs a byte from 80 to BF after it, and 28 is not one), and valid brackets nested
  // 100,000 deep, which could exhaust the stack of a recursive parser.
  const std::vector<Reply> garbage = {
      Reply{.status = 200, .body = "<!DOCTYPE html><html><body>Error</body></html>"},
      cloudflare_run_reply('"' + std::string(5000, '[') + '"'),
      Reply{.status = 200, .body = "{\"result\": {\"response\": \"{\\\"a\\\": \\\"\xc3\x28\\\"}\"}}"},
      Reply{.status = 200, .body = "{\"result\": {\"response\": {\"a\": " + std::string(100'000, '[') +
                                       std::string(100'000, ']') + "}}}"},
  };
  for (const Reply& r : garbage) {
    cloudflare_.run(kCfModel, {r});
    auto done = clip_analysis_cached(job, clip(kKillClip));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), kCloudflareFormat);
  }
  EXPECT_EQ(json_read_file(cache_of(kKillClip)), old);
  // The cache file is alone in its folder, so no half-written or temporary file stays behind.
  EXPECT_EQ(files_in(cache_of(kKillClip).parent_path()),
            std::vector<std::string>{cache_of(kKillClip).filename().string()});
}

TEST_F(Analysis, NoConnectionTouchesNothing) {
  settings("usar_gemini = no\nusar_cloudflare = no\n");
  auto done = clip_analysis_cached(job, clip(kKillClip));
  EXPECT_EQ(done.error(), kNoConnection);
  // No work folder means the connections are checked before any video work starts.
  EXPECT_FALSE(fs::exists(work()));
  EXPECT_TRUE(gemini_.received().empty());
}

// Two threads replace the same file 40 times each. The filler repeats the writer's own letter
// 200,000 times, so a file mixed from both would not parse or would not match its "de".
TEST_F(Analysis, ConcurrentWritesOfOneCacheNeverMix) {
  const fs::path target = cache_of(kKillClip);
  auto writer = [&](const std::string& who) {
    for (int i = 0; i < 40; ++i) {
      Json v = {{"de", who}, {"relleno", std::string(200'000, who[0])}};
      // ASSERT_TRUE needs a function that returns void, as this lambda does; a failure ends only
      // that writer's loop.
      ASSERT_TRUE(json_write_atomic(target, v));
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  const auto stored = json_read_file(target);
  ASSERT_TRUE(stored);
  const std::string who = (*stored)["de"];
  EXPECT_EQ((*stored)["relleno"], std::string(200'000, who[0]));
  EXPECT_EQ(files_in(target.parent_path()), std::vector<std::string>{target.filename().string()});
}

TEST_F(Analysis, CacheDelete) {
  ASSERT_TRUE(json_write_atomic(cache_of(kKillClip), Json::object()));
  EXPECT_TRUE(ai_cache_delete(kKillClip));
  // The second call finds no file and says so with false.
  EXPECT_FALSE(ai_cache_delete(kKillClip));
}

}  // namespace
