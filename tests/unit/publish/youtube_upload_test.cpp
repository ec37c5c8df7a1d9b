// The YouTube upload against a fake Data API over TLS: metadata, the
// resumable upload, the cover rule, refusals, cancel, and the logs.
#include <mutex>
#include <regex>

#include "jobs/jobs.h"
#include "peers_fixture.h"
#include "support/wait.h"

using namespace tlv;
using namespace tlv::publish;
namespace fs = std::filesystem;

namespace {

// Each test runs a publish job against an in-process server that answers for the Data API host,
// then reads back what reached it and what the app wrote. SetUp points the hosts at the fakes,
// scripts one reply per route, stores a token grant and writes a video with its cover. Tests
// change the job from request() or script a route again, then run() registers the job and uploads.
// They check the outcome, calls() in arrival order, and the published log. The last test goes
// through the HTTP action instead.
constexpr const char* kApiHost = "www.googleapis.com";

class YoutubeUpload : public pubtest::PeersFixture {
 protected:
  void SetUp() override {
    PeersFixture::SetUp();
    jobs::job_table_reset_for_tests();
    hooks_.reset();  // the old guard would unset the new mapping
    // The hooks made by the base SetUp are gone by now, so the token host has to be listed again
    // beside the API host.
    hooks_ = std::make_unique<fakes::TestHooks>(
        std::vector<std::pair<std::string, const fakes::FakeServer*>>{
            {pubtest::kGoogleTokenHost, &google_.server}, {kApiHost, &api_}});
    // Routes match on the path alone: the announcement and the upload carry different queries but
    // share this path, and only the method tells them apart.
    api_.on("POST", "/upload/youtube/v3/videos",
            fakes::Reply{.headers = {{"Location", std::string("https://") + kApiHost +
                                                     "/upload/youtube/v3/videos?uploadType="
                                                     "resumable&upload_id=sube-1"}}});
    // The tests find these values again further on: id in both links, channelTitle as the stored
    // account name, privacyStatus in the log line.
    api_.on("PUT", "/upload/youtube/v3/videos",
            fakes::Reply{.status = 201,
                         .headers = {{"Content-Type", "application/json"}},
                         .body = R"({"id":"vid123","snippet":{"channelTitle":"Mi Canal"},)"
                                 R"("status":{"privacyStatus":"unlisted"}})"});
    api_.on("POST", "/upload/youtube/v3/thumbnails/set", fakes::Reply{.body = "{}"});
    ASSERT_TRUE(network_token_save("youtube", google_.refresh_token_grant(), Json::object()));
    video_ = root_ / "salida" / "clip_horizontal.mp4";
    std::string bytes;
    // The bytes run through all 256 values, so text-mode handling anywhere would show up. With
    // pieces of 256 KiB, 700000 bytes make two full ones and a last one of 175712.
    for (int i = 0; i < 700000; ++i) bytes.push_back(static_cast<char>(i * 7));
    std::ofstream(video_, std::ios::binary) << bytes;
    video_bytes_ = bytes;
    std::ofstream(root_ / "salida" / "clip_horizontal.jpg", std::ios::binary) << "JPEGDATA";
  }

  // The title and privacy are deliberately untidy, so that the first test can see them cleaned up
  // before they are sent.
  PublishJob request() {
    PublishJob r;
    r.red = "youtube";
    r.archivo = video_;
    r.titulo = "  <b>Hola</b>  ";
    r.descripcion = "Mira #warzone, #cod";
    r.privacidad = "Unlisted";
    r.portada = root_ / "salida" / "clip_horizontal.jpg";
    return r;
  }
  // The job is registered under the key before the upload reports to it. One test may run the same
  // key several times.
  jobs::JobOutcome run(const PublishJob& r, const std::string& key = "pub:youtube:x") {
    jobs::job_register(key, "publicar", "YouTube · x", std::nullopt);
    return publish_upload(r, key);
  }
  std::vector<fakes::Received> calls() { return api_.received(); }
  std::string published() { return pubtest::file_text(root_ / "salida" / "publicados.jsonl"); }

  fakes::FakeServer api_{{.tls = fakes::Tls::Valid, .names = {kApiHost}}};
  fs::path video_;
  std::string video_bytes_;
};

TEST_F(YoutubeUpload, UploadsWithMetadataCoverAndLogs) {
  auto outcome = run(request());
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.salida, "https://studio.youtube.com/video/vid123/edit");
  auto got = calls();
  // Order matters here: the announcement, then the bytes, then the cover, which needs the id from
  // the upload's reply.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].target, "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status");
  EXPECT_EQ(got[0].header("X-Upload-Content-Length"), std::to_string(video_bytes_.size()));
  EXPECT_EQ(got[0].header("X-Upload-Content-Type"), "video/mp4");
  // The body is compared as text, so key order counts too. The title loses its outer spaces and
  // angle brackets: "  <b>Hola</b>  " becomes "bHola/b", and "Unlisted" is sent in lower case.
  EXPECT_EQ(got[0].body,
            R"({"snippet":{"title":"bHola/b","description":"Mira #warzone, #cod","tags":)"
            R"(["warzone,","cod"],"categoryId":"20"},"status":{"privacyStatus":"unlisted",)"
            R"("selfDeclaredMadeForKids":false}})");
  ASSERT_TRUE(got[0].header("Authorization"));
  EXPECT_EQ(got[1].method, "PUT");
  EXPECT_EQ(got[1].target, "/upload/youtube/v3/videos?uploadType=resumable&upload_id=sube-1");
  EXPECT_FALSE(got[1].header("Authorization"));  // the upload address never gets the token
  EXPECT_TRUE(got[1].body == video_bytes_);
  EXPECT_EQ(got[2].target, "/upload/youtube/v3/thumbnails/set?videoId=vid123");
  EXPECT_EQ(got[2].header("Content-Type"), "image/jpeg");
  EXPECT_EQ(got[2].body, "JPEGDATA");
  EXPECT_EQ(stored()["youtube"]["cuenta"], "Mi Canal");
  EXPECT_TRUE(stored()["youtube"]["token"].is_string());
  EXPECT_NE(published().find(R"("red":"youtube","enlace":"https://youtu.be/vid123"})"),
            std::string::npos);
  EXPECT_NE(log_text().find("[REDES] YouTube: subido " + path_to_utf8(video_) +
                            " → vid123 (unlisted)"),
            std::string::npos);
  auto record = jobs::job_record("pub:youtube:x");
  ASSERT_TRUE(record);
  // Called directly, the upload leaves its last stage in the record; a job started through the
  // action ends at "Listo".
  EXPECT_EQ(record->etapa, "Poniendo la portada");
  EXPECT_EQ(leaks(std::vector<std::string>{outcome.salida.value_or("")}), std::vector<std::string>{});
}

// While the file goes up the job shows megabytes sent of the whole, the
// rate, and a percentage from 2 to 95 that follows the bytes sent.
TEST_F(YoutubeUpload, UploadShowsMegabytesRateAndPercentage) {
  const std::string bytes(3u << 20, 'v');  // 12 pieces of 256 KiB
  std::ofstream(video_, std::ios::binary | std::ios::trunc) << bytes;
  struct Seen {
    std::string stage;
    double pct;
  };
  std::mutex lock;
  std::vector<Seen> seen;
  jobs::set_progress_observer_for_tests([&](std::string_view key, std::string_view stage,
                                            double pct) {
    // Other jobs and other stages are left out, so the count below is exactly one report per
    // piece.
    if (key != "pub:youtube:p" || !stage.starts_with("Subiendo a YouTube: ")) return;
    std::lock_guard hold(lock);
    seen.push_back({std::string(stage), pct});
  });
  auto outcome = run(request(), "pub:youtube:p");
  // The observer holds references to this test's locals, so it is removed before an ASSERT can
  // return and destroy them.
  jobs::set_progress_observer_for_tests({});
  ASSERT_TRUE(outcome.ok) << outcome.error;
  std::lock_guard hold(lock);
  ASSERT_EQ(seen.size(), 12u);
  const std::regex form(R"(Subiendo a YouTube: (\d+) de 3 MB \((\d+) Mbps\))");
  for (std::size_t k = 1; k <= seen.size(); ++k) {
    SCOPED_TRACE(seen[k - 1].stage);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(seen[k - 1].stage, match, form));
    // Integer division rounds down: piece 3 (786432 bytes) still shows 0, piece 4 shows 1 and
    // piece 12 shows 3.
    EXPECT_EQ(std::stoi(match[1]), static_cast<int>(k * 262144 / 1048576));  // whole MB sent
    // Piece 1 gives 2 + 93/12 = 9.75 and piece 6 gives 48.5.
    EXPECT_NEAR(seen[k - 1].pct, 2.0 + 93.0 * static_cast<double>(k) / 12.0, 1e-9);
  }
  // Thirty characters end just before the rate, which depends on the machine.
  EXPECT_EQ(seen.back().stage.substr(0, 30), "Subiendo a YouTube: 3 de 3 MB ");
  EXPECT_DOUBLE_EQ(seen.back().pct, 95.0);
  EXPECT_TRUE(calls().at(1).body == bytes);
}

// With no portada in the job, the announcement and the upload are the only requests.
TEST_F(YoutubeUpload, VerticalVideoGetsNoCover) {
  auto r = request();
  r.portada.reset();
  ASSERT_TRUE(run(r).ok);
  EXPECT_EQ(calls().size(), 2u);
}

TEST_F(YoutubeUpload, RefusalsEndTheJobWithTheirText) {
  api_.on("POST", "/upload/youtube/v3/videos",
          fakes::Reply{.status = 403,
                       .body = R"({"error":{"errors":[{"reason":"quotaExceeded"}]}})"});
  EXPECT_EQ(run(request()).error, "Se acabó el límite de subidas de hoy de YouTube; intenta mañana");
  // A 200 without a Location header leaves no address for the bytes, so success by status alone
  // still ends the job.
  api_.on("POST", "/upload/youtube/v3/videos", fakes::Reply{.status = 200});
  EXPECT_EQ(run(request()).error, "YouTube no dio dónde subir el video");
  EXPECT_EQ(published(), "");
}

TEST_F(YoutubeUpload, RefusedBeforeAnyUpload) {
  auto r = request();
  r.privacidad = "oculto";
  EXPECT_NE(run(r).error.find("Privacidad desconocida"), std::string::npos);
  std::ofstream(video_, std::ios::binary | std::ios::trunc).flush();
  EXPECT_EQ(run(request()).error, "El video está vacío: vuelve a exportarlo");
  fs::remove(video_);
  // A match at position 0 tests the prefix only, as the reason in parentheses may vary by system.
  EXPECT_EQ(run(request()).error.rfind("no se pudo leer el video (", 0), 0u);
  EXPECT_TRUE(calls().empty());
  (void)network_disconnect("youtube");
  // The video is already deleted, yet the connection is what gets reported, so that check comes
  // before reading the file.
  EXPECT_EQ(run(request()).error, "YouTube no está conectado (Ajustes → Redes → Conectar)");
}

// The video shrinks between the announcement and the upload: the request
// fails with the reading fault instead of sending fewer bytes than announced.
TEST_F(YoutubeUpload, VideoCutShortDuringTheUploadFails) {
  // This handler runs once the length of 700000 has been announced and before any byte is sent.
  api_.on("POST", "/upload/youtube/v3/videos", [this](const fakes::Received&) {
    std::error_code ec;
    // The cut at 300000 falls inside the second piece, so the first can still be read whole. The
    // error_code overload keeps a failure from throwing inside the server's handler.
    fs::resize_file(video_, 300'000, ec);
    return fakes::Reply{.headers = {{"Location", std::string("https://") + kApiHost +
                                                    "/upload/youtube/v3/videos?upload_id=sube-2"}}};
  });
  auto outcome = run(request());
  EXPECT_EQ(outcome.error, "no se pudo leer el video (se cortó la lectura)");
  EXPECT_EQ(published(), "");
  EXPECT_EQ(log_text().find("subido"), std::string::npos);
}

TEST_F(YoutubeUpload, CancelDuringTheUploadLogsNothing) {
  // Registered here instead of through run(), because the cancel has to fall between registering
  // and uploading.
  jobs::job_register("pub:youtube:c", "publicar", "YouTube · c", std::nullopt);
  ASSERT_TRUE(jobs::job_cancel("pub:youtube:c"));
  auto outcome = publish_upload(request(), "pub:youtube:c");
  EXPECT_EQ(outcome.error, "Cancelado");
  EXPECT_EQ(published(), "");
  EXPECT_EQ(log_text().find("subido"), std::string::npos);
}

TEST_F(YoutubeUpload, PublishActionRunsTheJob) {
  serve();
  // No cover is named, so the third request below shows that the action found the .jpg beside the
  // video.
  Json reply = post_json("/api/publicar", Json{{"archivo", path_to_utf8(video_)},
                                                {"red", "youtube"},
                                                {"titulo", "T"},
                                                {"privacidad", "private"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  Json job;
  EXPECT_TRUE(test::wait_until([&] {
    Json list = get_json("/api/trabajos");
    for (const auto& j : list.is_array() ? list : Json::array())
      if (j.value("tipo", "") == "publicar") job = j;
    // A job without the "corriendo" field counts as still running, so the wait goes on.
    return job.is_object() && job.value("corriendo", true) == false;
  }));
  ASSERT_TRUE(job.is_object());
  EXPECT_EQ(job["etapa"], "Listo") << job.dump();
  EXPECT_EQ(job["salida"], "https://studio.youtube.com/video/vid123/edit");
  auto got = calls();
  ASSERT_GE(got.size(), 3u);  // with the cover beside the horizontal video
  EXPECT_NE(got[0].body.find(R"("privacyStatus":"private")"), std::string::npos);
  EXPECT_EQ(published_log_index()[path_to_utf8(video_)].size(), 1u);
}

}  // namespace
