#include <thread>

#include "base/files.h"
#include "ffmpeg/run.h"
#include "media_fixture.h"

using namespace render_test;
using namespace tlv;

TEST(RunProtocolText, ProgressLines) {
  struct Case {
    const char* line;
    std::optional<double> seconds;
  } cases[] = {{"out_time_us=2500000", 2.5},  {"out_time_ms=2500000", 2.5},
               {"out_time_ms= 1000000 ", 1.0}, {"out_time_us=N/A", std::nullopt},
               {"out_time=00:00:01.00", std::nullopt}, {"progress=end", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ffmpeg::progress_seconds(c.line), c.seconds) << c.line;

  ffmpeg::RunProgress p{"Creando el video", 5, 88, 5};
  EXPECT_DOUBLE_EQ(ffmpeg::progress_percent(p, 2.5), 5 + 44);
  EXPECT_DOUBLE_EQ(ffmpeg::progress_percent(p, 50), 93);
  EXPECT_DOUBLE_EQ(ffmpeg::progress_percent(p, -1), 5);
}

TEST(RunProtocolText, FailureDetail) {
  EXPECT_EQ(ffmpeg::failure_detail("a\n\n   \nb\r\nc\nd\n"), "b | c | d");
  EXPECT_EQ(ffmpeg::failure_detail(""), "");
  EXPECT_EQ(ffmpeg::failure_text(""), "ffmpeg falló: ");
  std::string long_detail(250, 'x');
  long_detail += std::string(100, 'n') + "ñ";
  std::string text = ffmpeg::failure_text(long_detail);
  EXPECT_EQ(text, "ffmpeg falló: " + long_detail.substr(0, 300));
}

TEST(RunProtocolText, AStoppedRunSaysSo) {
  const std::string stopped = "ffmpeg se detuvo antes de terminar ";
  const std::string banner =
      "Stream mapping: |   Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264)) | Press [q] to "
      "stop, [?] for help";
  struct Case {
    std::string detail;
    int exit_code;
    std::optional<int> signal;
    std::string text;
  } cases[] = {
      {"", 137, 9, stopped + "(señal 9)"},
      {banner, 143, 15, stopped + "(señal 15)"},
      {"", 1, std::nullopt, stopped + "(código de salida 1)"},
      {banner, 1, std::nullopt, stopped + "(código de salida 1)"},
      {"Output #0, mp4, to 'x.mp4': | Stream mapping: |   Stream #0:0 -> #0:0 (copy)", 1,
       std::nullopt, stopped + "(código de salida 1)"},
      {"Press [q] to stop, [?] for help | Error while decoding stream #0:0 | Conversion failed!",
       1, std::nullopt, "ffmpeg falló: Press [q] to stop, [?] for help | Error while decoding stream #0:0 | "
       "Conversion failed!"},
      {"no-such-input.mp4: No such file or directory", 254, std::nullopt,
       "ffmpeg falló: no-such-input.mp4: No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ffmpeg::run_failure_text(c.detail, c.exit_code, c.signal), c.text) << c.detail;
  }
}

class RunProtocol : public MediaTest {};

TEST_F(RunProtocol, MissingFfmpegCreatesNoLog) {
  auto path = os::env_get("PATH").value_or("");
  os::env_set("PATH", (root / "nothing").string());
  jobs::job_register("k", "exportar", "t", std::nullopt);
  auto r = ffmpeg::ffmpeg_run("k", {"-version"}, root, std::nullopt);
  os::env_set("PATH", path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ffmpeg::kMissingFfmpeg);
  EXPECT_FALSE(fs::exists(root / "ffmpeg.log"));
}

TEST_F(RunProtocol, CancelledBeforeStartNeverRuns) {
  jobs::job_register("k", "exportar", "t", std::nullopt);
  jobs::job_cancel("k");
  auto r = ffmpeg::ffmpeg_run("k", {"-version"}, root, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cancelado");
  EXPECT_FALSE(fs::exists(root / "ffmpeg.log"));
}

TEST_F(RunProtocol, ProgressStaysInItsRangeAndFailureQuotesTheLog) {
  jobs::job_register("k", "exportar", "t", std::nullopt);
  auto ok = ffmpeg::ffmpeg_run(
      "k",
      {"-hide_banner", "-nostats", "-progress", "pipe:1", "-f", "lavfi", "-i",
       "testsrc2=s=160x90:r=60:d=2", "-f", "null", "-"},
      root, ffmpeg::RunProgress{"Creando el video", 10, 50, 2});
  ASSERT_TRUE(ok) << ok.error();
  auto job = jobs::job_record("k");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->etapa, "Creando el video");
  EXPECT_GT(job->pct, 10);
  EXPECT_LE(job->pct, 60);

  auto bad = ffmpeg::ffmpeg_run("k", {"-hide_banner", "-i", "no-such-input.mp4", "-f", "null", "-"},
                                root, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("ffmpeg falló: ")) << bad.error();
  EXPECT_NE(bad.error().find("no-such-input.mp4"), std::string::npos) << bad.error();
  auto log = read_file_bytes(data_dir() / "tolvana.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("[FFMPEG] falló: "), std::string::npos);
}

TEST_F(RunProtocol, CancelWhileRunningEndsAsCancelled) {
  jobs::job_register("k", "exportar", "t", std::nullopt);
  Status result;
  std::thread job([&] {
    result = ffmpeg::ffmpeg_run("k",
                                {"-hide_banner", "-nostats", "-progress", "pipe:1", "-re", "-f",
                                 "lavfi", "-i", "testsrc2=s=160x90:r=60:d=600", "-f", "null", "-"},
                                root, ffmpeg::RunProgress{"Creando el video", 0, 100, 600});
  });
  // Wait until ffmpeg reports progress, then cancel.
  for (int i = 0; i < 12'000; ++i) {
    auto record = jobs::job_record("k");
    if (record && record->etapa == "Creando el video") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  jobs::job_cancel("k");
  job.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cancelado");
}
