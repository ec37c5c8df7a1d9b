// ffmpeg and ffprobe that hang behind the real local web service: the song
// list, the song upload, the thumbnail and the clip analysis each answer
// once their tool's time limit has passed, the tool is killed, and the
// service keeps answering meanwhile.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "http/http.h"
#include "jobs/jobs.h"
#include "loopback/http_server.h"
#include "support/program_folder.h"
#include "os/system.h"

namespace tlv::http {
namespace {

namespace fs = std::filesystem;

// Each start appends its process id, then sleeps ten minutes: only a kill
// ends it while the test lives.
constexpr const char* kHanging = "#!/bin/sh\necho $$ >> \"$0.pids\"\nexec /bin/sleep 600\n";
constexpr const char* kClip = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4";
const std::string kToken = "0123456789abcdef0123456789abcdef";
// Far above every limit (the probe's 60 s, then the frame grab's 60 s in
// the analysis) and far below the tools' ten minutes.
constexpr int kReplyWaitMs = 400'000;

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

class HangingTools : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "TLV_CLIPS", "TLV_OUT", "TLV_TEST_HOSTS"}) {
      saved_.emplace_back(name, os::env_get(name));
    }
    os::env_set("PATH", path_to_utf8(root() / "sin-programas"));
    os::env_set("TLV_CLIPS", path_to_utf8(root() / "clips"));
    os::env_set("TLV_OUT", path_to_utf8(root() / "salida"));
    // Nothing here may reach an outside service: the AI hosts go to a
    // closed loopback port.
    os::env_set("TLV_TEST_HOSTS",
                "api.cloudflare.com=127.0.0.1:9,generativelanguage.googleapis.com=127.0.0.1:9");
    for (const char* name : {"ffmpeg", "ffprobe"}) {
      const fs::path tool = root() / "tools" / "ffmpeg" / name;
      test::write_bytes(tool, kHanging);
      fs::permissions(tool, fs::perms::owner_all, fs::perm_options::replace);
    }
    test::write_bytes(root() / "data" / "tolvana.ini",
                      "[ia]\nusar_gemini = no\ncloudflare_cuenta = cuenta\ncloudflare_token = tok\n");
    for (const char* song : {"lluvia.mp3", "trueno.ogg"}) {
      test::write_bytes(root() / "data" / "musica" / song, std::string(4096, 'x'));
    }
    test::write_bytes(root() / "clips" / kClip, std::string(4096, 'x'));
    jobs::job_table_reset_for_tests();

    context_.token = kToken;
    context_.page = "<html></html>";
    context_.quit = [] {};
    auto started = loopback::http_server_start(0, [this](const loopback::HttpRequestHead& head) {
      return request_body_limit(head, context_);
    });
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
    server_port_set(loopback::http_server_port(*server_));
    for (int i = 0; i < 3; ++i) workers_.emplace_back([this] { http_worker(*server_, context_); });
  }
  void TearDown() override {
    if (server_) loopback::http_server_stop(*server_);
    for (auto& worker : workers_) worker.join();
    for (const auto& [name, value] : saved_) {
      if (value) {
        os::env_set(name, *value);
      } else {
        os::env_unset(name);
      }
    }
  }

  const fs::path& root() const { return folder_.path(); }

  Reply exchange(const std::string& bytes, int wait_ms = kReplyWaitMs) {
    auto raw =
        loopback::local_raw_exchange(loopback::http_server_port(*server_), bytes, 1 << 20, wait_ms);
    Reply r;
    if (!raw || raw->size() < 12) return r;
    const auto end = raw->find("\r\n\r\n");
    if (end == std::string::npos) return r;
    r.status = std::stoi(raw->substr(9, 3));
    r.head = raw->substr(0, end);
    r.body = raw->substr(end + 4);
    return r;
  }
  Reply get(const std::string& target, int wait_ms = kReplyWaitMs) {
    return exchange("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", wait_ms);
  }
  Reply post(const std::string& target, const std::string& body) {
    return exchange("POST " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Token: " + kToken +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  static Json json_of(const Reply& reply) { return json_parse(reply.body).value_or(Json()); }

  // The process ids the stand-in `name` recorded, one per start.
  std::vector<long> starts(const char* name) const {
    std::istringstream in(test::read_bytes(root() / "tools" / "ffmpeg" / (std::string(name) + ".pids")));
    std::vector<long> ids;
    for (long id = 0; in >> id;) ids.push_back(id);
    return ids;
  }
  static bool running(long id) { return ::kill(static_cast<pid_t>(id), 0) == 0; }

  // The analysis job once it has ended; null when it has not within the wait.
  Json ended_analysis() {
    for (int i = 0; i < kReplyWaitMs / 200; ++i) {
      for (const Json& job : json_of(get("/api/trabajos"))) {
        if (job.value("tipo", "") == jobs::kKindAi && job.value("corriendo", true) == false) {
          return job;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return Json();
  }

  test::ProgramFolder folder_{"tlv_colgado_"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  WebContext context_;
  loopback::HttpServerPtr server_;
  std::vector<std::thread> workers_;
};

TEST_F(HangingTools, EachRouteAnswersAtItsLimitWhileTheServiceAnswers) {
  auto songs = std::async(std::launch::async, [&] { return get("/api/musica"); });
  auto upload = std::async(std::launch::async, [&] {
    return exchange(
        "POST /api/musica/subir?nombre=Nueva.mp3 HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Token: " +
        kToken + "\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'y'));
  });
  auto thumb = std::async(std::launch::async, [&] {
    return get(std::string("/thumb?id=") + "2026-12-04%2FBajas%2FMRV_2026-12-04_20-15-03_baja.mp4");
  });
  const Reply launched = post("/api/ia", Json{{"id", kClip}}.dump());
  ASSERT_EQ(launched.status, 200);
  ASSERT_EQ(json_of(launched).value("ok", false), true) << launched.body;

  // Once a hanging tool holds a request, the service still answers.
  while (starts("ffprobe").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const long held = starts("ffprobe").front();
  const Reply version = get("/api/version", 10'000);
  EXPECT_EQ(version.status, 200);
  EXPECT_TRUE(json_of(version).contains("version")) << version.body;
  EXPECT_TRUE(running(held)) << "the version must come while the probe is still held";

  // The song list: the songs without a length, and no length kept. After
  // one probe hung, the listing started no other.
  const Reply listed = songs.get();
  ASSERT_EQ(listed.status, 200);
  std::size_t seen = 0;
  const Json list = json_of(listed)["canciones"];
  for (const Json& song : list) {
    const std::string archivo = song.value("archivo", "");
    if (archivo != "lluvia.mp3" && archivo != "trueno.ogg") continue;
    ++seen;
    EXPECT_EQ(song["dur"], 0.0) << archivo;
  }
  EXPECT_EQ(seen, 2u) << listed.body;
  EXPECT_FALSE(fs::exists(root() / "data" / "musica" / "lluvia.dur"));
  EXPECT_FALSE(fs::exists(root() / "data" / "musica" / "trueno.dur"));

  // The upload is refused as unreadable and leaves nothing behind.
  const Json uploaded = json_of(upload.get());
  EXPECT_EQ(uploaded.value("ok", true), false) << uploaded.dump();
  EXPECT_EQ(uploaded.value("msg", ""), "No pude leer ese audio (¿está dañado o protegido?).");

  // The thumbnail falls back to the emblem and keeps no picture.
  const Reply picture = thumb.get();
  EXPECT_EQ(picture.status, 200);
  EXPECT_NE(picture.head.find("image/png"), std::string::npos) << picture.head;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root() / "data" / "miniaturas", ec)) {
    ADD_FAILURE() << "kept: " << path_to_utf8(entry.path().filename());
  }

  // The analysis: the probe gives up, the one frame grab gives up, the job
  // ends with the frames' error.
  const Json job = ended_analysis();
  ASSERT_FALSE(job.is_null()) << "the analysis did not end";
  EXPECT_EQ(job.value("error", ""), "no se pudieron sacar cuadros del clip");

  // Every hanging start was killed, none left to finish its ten minutes.
  EXPECT_EQ(starts("ffprobe").size(), 3u);  // listing, upload, analysis: one each
  EXPECT_GE(starts("ffmpeg").size(), 2u);   // thumbnail, analysis frame
  for (const char* name : {"ffmpeg", "ffprobe"}) {
    for (long id : starts(name)) EXPECT_FALSE(running(id)) << name << " " << id;
  }
  EXPECT_EQ(get("/api/version", 10'000).status, 200);
}

}  // namespace
}  // namespace tlv::http
