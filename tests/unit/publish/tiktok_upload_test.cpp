// The TikTok inbox upload against fake Open API and upload hosts over TLS:
// the announcement, the chunks and their ranges, the status wait to each
// ending, the refusals, cancel, and the logs.
#include "common/clock.h"
#include "fake_tiktok_post.h"
#include "jobs/jobs.h"
#include "peers_fixture.h"
#include "support/wait.h"

using namespace tlv;
using namespace tlv::publish;
namespace fs = std::filesystem;

namespace {

using pubtest::FakeTiktokPost;

// Runs publish_upload against two fake hosts, one for the API and one for the video bytes. SetUp
// maps both, speeds up time, stores a token and writes a small video; run() then registers a job
// and uploads under its key.
class TiktokUpload : public pubtest::PeersFixture {
 protected:
  void SetUp() override {
    PeersFixture::SetUp();
    jobs::job_table_reset_for_tests();
    hooks_.reset();  // the old guard would unset the new mapping
    hooks_ = std::make_unique<fakes::TestHooks>(
        std::vector<std::pair<std::string, const fakes::FakeServer*>>{
            {pubtest::kTiktokApiHost, &tiktok_.server},
            {pubtest::kTiktokUploadHost, &post_.upload}});
    // The 4 s waits and the 180 s limit pass in a moment.
    set_sleep_scale_for_tests(0.001);
    // Shrinking the sleeps alone would leave the 180 s limit far away, since hardly any real time
    // passes. The clock has to advance by the unscaled waits for the limit to be reached.
    set_clock_follows_sleep_for_tests(true);
    // The upload needs a connected account, so a refresh token the fake will accept is stored
    // first.
    ASSERT_TRUE(network_token_save("tiktok", tiktok_.refresh_token_grant(),
                                   Json{{"open_id", "oid-77"}}, {"cuenta"}));
    // At 700,000 bytes this is far below 64 MiB, so the default video goes in a single chunk.
    video_ = write_video("clip_vertical.mp4", 700'000);
  }
  void TearDown() override {
    // Both settings live outside the fixture and would carry over into the tests that follow.
    set_sleep_scale_for_tests(1.0);
    set_clock_follows_sleep_for_tests(false);
    PeersFixture::TearDown();
  }

  // A video of `size` bytes whose every offset is told apart.
  fs::path write_video(const std::string& name, std::uint64_t size) {
    fs::path path = root_ / "salida" / name;
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::uint64_t at = 0; at < size; at += block.size()) {
      // The last block may be shorter: 67,108,865 bytes are written as 64 full blocks of 1 MiB and
      // one block of a single byte.
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t k = at + i;
        // The first term repeats every 256 bytes and the second changes every 8192, so the pattern
        // as a whole repeats every 2 MiB. Chunks of 10,000,000 bytes do not line up with that, so
        // swapped or shifted chunks change the hash.
        block[i] = static_cast<char>((k * 31) ^ (k >> 13));
      }
      out.write(block.data(), static_cast<std::streamsize>(n));
    }
    return path;
  }
  // Hashes the file on disk, to be compared with the digest the fake took of the bytes it
  // received.
  std::string sha_of(const fs::path& path) {
    return pubtest::oracle_hex(pubtest::oracle_sha256(pubtest::file_text(path)));
  }

  // The title and description are filled in on purpose, so that a test can look for them in what
  // is sent and find nothing.
  PublishJob request(const fs::path& video) {
    PublishJob r;
    r.red = "tiktok";
    r.archivo = video;
    r.titulo = "no se manda";
    r.descripcion = "#nada";
    return r;
  }
  // Registers the job before uploading, since stage, percentage and cancelling all go through the
  // record under this key. Callers that need a second job in one test pass another key.
  jobs::JobOutcome run(const fs::path& video, const std::string& key = "pub:tiktok:x") {
    jobs::job_register(key, "publicar", "TikTok (borrador) · x", std::nullopt);
    return publish_upload(request(video), key);
  }
  // Picks the requests for one path out of all that reached the API host, because token refreshes
  // arrive there too.
  std::vector<fakes::Received> api_calls(const std::string& path) {
    std::vector<fakes::Received> out;
    for (auto& r : tiktok_.server.received())
      if (r.path == path) out.push_back(r);
    return out;
  }
  std::string published() { return pubtest::file_text(root_ / "salida" / "publicados.jsonl"); }

  FakeTiktokPost post_{tiktok_};
  fs::path video_;
};

constexpr const char* kInitPath = "/v2/post/publish/inbox/video/init/";
constexpr const char* kStatusPath = "/v2/post/publish/status/fetch/";

TEST_F(TiktokUpload, SendsToTheInboxAndWaitsForTikTok) {
  // Two answers that keep the job waiting and one that ends it, which is why three status requests
  // are expected below.
  post_.status_script = {FakeTiktokPost::status_reply("PROCESSING_UPLOAD"),
                         FakeTiktokPost::status_reply("PROCESSING_UPLOAD"),
                         FakeTiktokPost::status_reply("SEND_TO_USER_INBOX")};
  auto outcome = run(video_);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  // The video ends up in the TikTok inbox, so the outcome names no output.
  EXPECT_FALSE(outcome.salida.has_value());
  EXPECT_EQ(post_.fault(), "");
  auto init = api_calls(kInitPath);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].body, R"({"source_info":{"source":"FILE_UPLOAD","video_size":700000,)"
                          R"("chunk_size":700000,"total_chunk_count":1}})");
  // The end of a range is inclusive: 700,000 bytes are 0 to 699999, followed by the total.
  EXPECT_EQ(post_.ranges(), std::vector<std::string>{"bytes 0-699999/700000"});
  EXPECT_EQ(post_.digest(), sha_of(video_));
  EXPECT_EQ(post_.status_calls(), 3);
  // Nothing of the request's texts goes to TikTok.
  EXPECT_EQ(init[0].body.find("nada"), std::string::npos);
  // There is no public link for a draft, so the log holds the word "bandeja" in its place.
  EXPECT_NE(published().find(R"("red":"tiktok","enlace":"bandeja"})"), std::string::npos);
  EXPECT_NE(log_text().find("[REDES] TikTok: " + path_to_utf8(video_) +
                            " enviado a la bandeja (v_inbox_file~v2.77)"),
            std::string::npos);
  auto record = jobs::job_record("pub:tiktok:x");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->etapa, "TikTok está procesando el video");
  // The sending of bytes ends at 90 percent, and the wait for TikTok shows 92.
  EXPECT_EQ(record->pct, 92);
  EXPECT_EQ(leaks({}), std::vector<std::string>{});
}

// One byte over 64 MiB: six chunks of 10,000,000 bytes, the last one to the
// end of the file, each range checked by the fake and the bytes hashed.
TEST_F(TiktokUpload, LargeVideoGoesInChunksWithTheirRanges) {
  fs::path big = write_video("largo_vertical.mp4", 67'108'865);
  auto outcome = run(big);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(post_.fault(), "");
  EXPECT_EQ(api_calls(kInitPath).at(0).body,
            R"({"source_info":{"source":"FILE_UPLOAD","video_size":67108865,)"
            R"("chunk_size":10000000,"total_chunk_count":6}})");
  // The first five ranges hold 10,000,000 bytes each. The last runs from 50,000,000 to 67,108,864
  // inclusive, which is 17,108,865 bytes.
  const std::vector<std::string> ranges = {
      "bytes 0-9999999/67108865",         "bytes 10000000-19999999/67108865",
      "bytes 20000000-29999999/67108865", "bytes 30000000-39999999/67108865",
      "bytes 40000000-49999999/67108865", "bytes 50000000-67108864/67108865"};
  EXPECT_EQ(post_.ranges(), ranges);
  EXPECT_EQ(post_.digest(), sha_of(big));
}

TEST_F(TiktokUpload, CancelBetweenChunksStopsTheUpload) {
  // A file that needs six chunks, so there are further chunks for the cancel to prevent.
  fs::path big = write_video("largo_vertical.mp4", 67'108'865);
  // The cancel arrives while the first chunk is being handled. That chunk still counts as
  // received, and the upload stops before the second.
  post_.on_chunk = [](std::size_t) { jobs::job_cancel("pub:tiktok:c"); };
  auto outcome = run(big, "pub:tiktok:c");
  EXPECT_EQ(outcome.error, "Cancelado");
  EXPECT_EQ(post_.ranges().size(), 1u);
  // A cancelled upload never reaches the status wait, and neither the publication log nor the
  // activity log mentions it as sent.
  EXPECT_EQ(post_.status_calls(), 0);
  EXPECT_EQ(published(), "");
  EXPECT_EQ(log_text().find("[REDES] TikTok"), std::string::npos);
}

TEST_F(TiktokUpload, CancelledBeforeTheFirstChunkSendsNothing) {
  // Registered by hand instead of through run(), because the cancel has to fall between the
  // registration and the start of the upload.
  jobs::job_register("pub:tiktok:c", "publicar", "TikTok (borrador) · c", std::nullopt);
  ASSERT_TRUE(jobs::job_cancel("pub:tiktok:c"));
  EXPECT_EQ(publish_upload(request(video_), "pub:tiktok:c").error, "Cancelado");
  EXPECT_TRUE(post_.ranges().empty());
  EXPECT_EQ(published(), "");
}

// Each scripted answer of the initialisation, a chunk or the status, and the
// job's ending.
TEST_F(TiktokUpload, AnswersEndTheJobAsTheyShould) {
  using Reply = fakes::Reply;
  auto error_body = [](const std::string& code, const std::string& message) {
    return Json{{"error", {{"code", code}, {"message", message}}}};
  };
  struct Case {
    const char* name;
    // A step left empty is answered by the fake as a success, so each case scripts only the step
    // it is about.
    std::deque<Reply> init, chunk, status;
    std::string error;  // empty: success
    int statuses;  // status requests made
  };
  // A success answer without its "error" object: status 200 and usable data are enough.
  Json no_error = FakeTiktokPost::init_ok();
  no_error.erase("error");
  Json no_url = FakeTiktokPost::init_ok();
  no_url["data"].erase("upload_url");
  // Status and code must both agree, so "ok" under a 500 is refused. A chunk answered 206 is
  // accepted but 202 is not. Without a publish_id there is nothing to ask about, so the job
  // succeeds with no status request. A refusal whose reason is not text reads "sin motivo".
  const std::vector<Case> cases = {
      {"200 sin error", {FakeTiktokPost::json_reply(200, no_error)}, {}, {}, "", 1},
      {"200 con permiso vencido",
       {FakeTiktokPost::json_reply(200, error_body("access_token_invalid", ""))},
       {},
       {},
       "El permiso de TikTok venció: Ajustes → Redes → Conectar otra vez",
       0},
      {"borradores",
       {FakeTiktokPost::json_reply(403, error_body("spam_risk_too_many_pending_share", ""))},
       {},
       {},
       "Ya tienes 5 borradores pendientes en TikTok: publica o borra alguno y vuelve a intentar",
       0},
      {"otro código",
       {FakeTiktokPost::json_reply(400, error_body("invalid_params", std::string(300, 'm')))},
       {},
       {},
       "TikTok respondió 400 invalid_params: " + std::string(200, 'm'),
       0},
      {"no es JSON",
       {Reply{.status = 502, .body = "<html>"}},
       {},
       {},
       "TikTok respondió 502 : ",
       0},
      {"código ok con 500",
       {FakeTiktokPost::json_reply(500, FakeTiktokPost::init_ok())},
       {},
       {},
       "TikTok respondió 500 ok: ",
       0},
      {"sin dirección",
       {FakeTiktokPost::json_reply(200, no_url)},
       {},
       {},
       "TikTok no dio dónde subir el video",
       0},
      {"sin publish_id",
       {FakeTiktokPost::json_reply(200, FakeTiktokPost::init_ok(false))},
       {},
       {},
       "",
       0},
      {"trozo 206", {}, {Reply{.status = 206}}, {}, "", 1},
      {"trozo 202",
       {},
       {Reply{.status = 202, .body = "espera\xff"}},
       {},
       "TikTok rechazó la subida (202): espera\xef\xbf\xbd",
       0},
      {"rechazado",
       {},
       {},
       {FakeTiktokPost::status_reply("FAILED", "file_format_check_failed")},
       "TikTok no aceptó el video: file_format_check_failed",
       1},
      {"rechazado sin motivo",
       {},
       {},
       {FakeTiktokPost::status_reply("FAILED", 7)},
       "TikTok no aceptó el video: sin motivo",
       1},
      {"publicado", {}, {}, {FakeTiktokPost::status_reply("PUBLISH_COMPLETE")}, "", 1},
      // The wait runs out after 180 s of 4 s waits: still a publication. The
      // clock also moves by the requests' own time, so a slow machine may
      // get there a poll or two earlier.
      {"se acaba la espera", {}, {}, {FakeTiktokPost::status_reply("PROCESSING_UPLOAD")}, "", 45},
      {"estado que no es JSON",
       {},
       {},
       {Reply{.status = 500, .body = "no"}, FakeTiktokPost::status_reply("SEND_TO_USER_INBOX")},
       "",
       2},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fake, so its counts start at zero, and the upload host has to be
    // mapped again to the new server.
    FakeTiktokPost post(tiktok_);
    hooks_.reset();
    hooks_ = std::make_unique<fakes::TestHooks>(
        std::vector<std::pair<std::string, const fakes::FakeServer*>>{
            {pubtest::kTiktokApiHost, &tiktok_.server},
            {pubtest::kTiktokUploadHost, &post.upload}});
    post.init_script = c.init;
    post.chunk_script = c.chunk;
    post.status_script = c.status;
    // Removes the previous case's entry, otherwise the search for "bandeja" below could find an
    // older success.
    fs::remove(root_ / "salida" / "publicados.jsonl");
    // A new key per case keeps the record of an earlier job out of this one.
    auto outcome = run(video_, "pub:tiktok:" + std::to_string(++i));
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.ok, c.error.empty());
    // 45 is 180 s divided by 4 s, the most polls that fit, and it marks the one case that is
    // checked as a range.
    if (c.statuses == 45) {
      EXPECT_GE(post.status_calls(), 40);
      EXPECT_LE(post.status_calls(), 45);
    } else {
      EXPECT_EQ(post.status_calls(), c.statuses);
    }
    // An entry is written exactly when the job succeeds, including when the wait ran out.
    EXPECT_EQ(published().find("bandeja") != std::string::npos, c.error.empty());
  }
  // Only the answers that said so are logged as sent to the inbox.
  std::size_t lines = 0;
  // Stepping one past each hit keeps the search from finding the same line again.
  for (std::size_t at = 0; (at = log_text().find("[REDES] TikTok", at)) != std::string::npos; ++at)
    ++lines;
  // Six cases succeed, but the one without a publish_id and the one whose wait ran out were never
  // confirmed by TikTok, so they leave no such line.
  EXPECT_EQ(lines, 4u);  // 200 sin error, trozo 206, publicado, estado que no es JSON
}

TEST_F(TiktokUpload, RefusedBeforeAnyUpload) {
  // Opening with trunc empties the file, so it exists and can be opened but has nothing to send.
  std::ofstream(video_, std::ios::binary | std::ios::trunc).flush();
  EXPECT_EQ(run(video_).error, "El video está vacío: vuelve a exportarlo");
  fs::remove(video_);
  EXPECT_EQ(run(video_).error.rfind("no se pudo leer el video (", 0), 0u);
  // Checked before disconnecting: both the empty and the missing file are refused before the
  // upload is even announced.
  EXPECT_TRUE(api_calls(kInitPath).empty());
  (void)network_disconnect("tiktok");
  // The file is still missing here, yet the answer is about the connection, so the account is
  // checked before the video.
  EXPECT_EQ(run(video_).error, "TikTok no está conectado (Ajustes → Redes → Conectar)");
  EXPECT_TRUE(post_.ranges().empty());
}

// An upload address that is not HTTPS gets nothing.
TEST_F(TiktokUpload, PlainUploadAddressIsRefused) {
  Json answer = FakeTiktokPost::init_ok();
  // Keeps the host that is mapped to the fake and changes only the scheme, so the refusal can only
  // come from the missing TLS.
  answer["data"]["upload_url"] = "http://" + std::string(pubtest::kTiktokUploadHost) + "/upload/";
  post_.init_script = {FakeTiktokPost::json_reply(200, answer)};
  EXPECT_EQ(run(video_).error, "solo se aceptan conexiones https");
  EXPECT_TRUE(post_.ranges().empty());
  EXPECT_EQ(published(), "");
}

// Goes through the HTTP action instead of calling publish_upload, so it also covers the job's
// name, its final stage and the entry in the log index.
TEST_F(TiktokUpload, PublishActionRunsTheJob) {
  serve();
  Json reply =
      post_json("/api/publicar", Json{{"archivo", path_to_utf8(video_)}, {"red", "tiktok"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  Json job;
  // The action answers before the upload is over, so the job list is polled until the publishing
  // job stops running.
  EXPECT_TRUE(test::wait_until([&] {
    Json list = get_json("/api/trabajos");
    for (const auto& j : list.is_array() ? list : Json::array())
      if (j.value("tipo", "") == "publicar") job = j;
    // A job without the "corriendo" member counts as still running, so an incomplete entry cannot
    // end the wait.
    return job.is_object() && job.value("corriendo", true) == false;
  }));
  ASSERT_TRUE(job.is_object());
  // A direct call to publish_upload leaves the stage at the processing text; "Listo" appears once
  // the job itself has ended.
  EXPECT_EQ(job["etapa"], "Listo") << job.dump();
  EXPECT_EQ(job["nombre"], "TikTok (borrador) · clip_vertical.mp4");
  // Having no output may show as a missing member or as null, and both are accepted.
  EXPECT_TRUE(!job.contains("salida") || job["salida"].is_null()) << job.dump();
  EXPECT_EQ(post_.digest(), sha_of(video_));
  EXPECT_EQ(published_log_index()[path_to_utf8(video_)].size(), 1u);
}

}  // namespace
