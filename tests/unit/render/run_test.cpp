/*
 * Checks how ffmpeg's output is turned into a job's percentage and into the one-line reason shown
 * when a run ends badly. The RunProtocolText tests feed fixed or generated strings to the parsing
 * functions and start no process. The RunProtocol tests launch ffmpeg itself or stop a run before
 * it starts, and look at the returned error, the job record and the log files. Those that call
 * ffmpeg_run register job "k" first, since progress and cancellation reach the run through that
 * key. The last one spawns ffmpeg directly, so that it holds the process it kills, and hands the
 * log left behind to the same text function the earlier tests cover.
 */
#include <random>
#include <thread>

#include "base/files.h"
#include "ffmpeg/run.h"
#include "media_fixture.h"

using namespace render_test;
using namespace tlv;

TEST(RunProtocolText, ProgressLines) {
  struct Case {
    // Both keys count microseconds: ffmpeg's out_time_ms carries the same number as out_time_us
    // despite its name, so 2500000 is 2.5 s under either. Spaces around the number are accepted.
    // N/A, the clock form out_time= and other keys give no value rather than zero.
    const char* line;
    std::optional<double> seconds;
  } cases[] = {{"out_time_us=2500000", 2.5},  {"out_time_ms=2500000", 2.5},
               {"out_time_ms= 1000000 ", 1.0}, {"out_time_us=N/A", std::nullopt},
               {"out_time=00:00:01.00", std::nullopt}, {"progress=end", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ffmpeg::progress_seconds(c.line), c.seconds) << c.line;

  // The numbers are the starting percentage, the width of the range and the seconds expected: 2.5
  // of 5 s gives 5 + 88 x 2.5 / 5 = 49. Times outside the expected length are clamped, so 50 s
  // stays at 5 + 88 = 93 and -1 s at 5.
  ffmpeg::RunProgress p{"Creando el video", 5, 88, 5};
  EXPECT_DOUBLE_EQ(ffmpeg::progress_percent(p, 2.5), 5 + 44);
  EXPECT_DOUBLE_EQ(ffmpeg::progress_percent(p, 50), 93);
  EXPECT_DOUBLE_EQ(ffmpeg::progress_percent(p, -1), 5);
}

TEST(RunProtocolText, FailureDetail) {
  // Empty and blank lines are dropped and the \r of a Windows line ending is stripped before the
  // last three lines are taken, so "a" falls out and the blanks do not use up places.
  EXPECT_EQ(ffmpeg::failure_detail("a\n\n   \nb\r\nc\nd\n"), "b | c | d");
  EXPECT_EQ(ffmpeg::failure_detail(""), "");
  EXPECT_EQ(ffmpeg::failure_text(""), "ffmpeg falló: ");
  std::string long_detail(250, 'x');
  // The detail is 250 + 100 characters and then an ñ of two bytes in UTF-8. The cut at 300 keeps
  // its beginning, 250 x and 50 n, and falls among plain ASCII, so the expected substr cannot
  // split a character.
  long_detail += std::string(100, 'n') + "ñ";
  std::string text = ffmpeg::failure_text(long_detail);
  EXPECT_EQ(text, "ffmpeg falló: " + long_detail.substr(0, 300));
}

// Tails of real ffmpeg logs (ffmpeg 5.1): a kill from outside leaves a
// header, the banner or an encoder's report last; a failure leaves ffmpeg's
// own error lines, and only those (from the first line that is not a report)
// are its reason.
const std::string kKilledEncoding =
    "[libx264 @ 0x5573a9a78800] 264 - core 164 r3095 baee400 - H.264/MPEG-4 AVC codec - "
    "options: cabac=1 ref=3 deblock=1:0:0 analyse=0x3:0x113 me=hex subme=7 psy=1\n"
    "Output #0, mp4, to 'out.mp4':\n"
    "  Metadata:\n"
    "    encoder         : Lavf59.27.100\n"
    "  Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p(progressive), 1280x720\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 libx264\n"
    "    Side data:\n"
    "      cpb: bitrate max/min/avg: 0/0/0 buffer size: 0 vbv_delay: N/A\n";
// Built from kKilledEncoding when the program starts, so it must stay below it: globals of one
// source file are initialized in the order they are written.
const std::string kKilledAudioHeader = kKilledEncoding +
    "  Stream #0:1: Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s\n"
    "    Metadata:\n"
    "      encoder         : Lavc59.37.100 aac\n";
const std::string kBanner =
    "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "  libswresample   4.  7.100 /  4.  7.100\n"
    "  libpostproc    56.  6.100 / 56.  6.100\n";
// Ends with the key help, which ffmpeg prints just before it starts work. The cases put it alone
// or after the banner, with or without error lines behind it.
const std::string kMapping =
    "Stream mapping:\n"
    "  Stream #0:0 -> #0:0 (rawvideo (native) -> h264 (libx264))\n"
    "Press [q] to stop, [?] for help\n";

// Each case pairs a whole log with the exact text expected. Without an error line the text names
// the signal or the exit code. With some, it joins the last three at most, leaving out reports
// mixed in among them, as with the libx264 and aac lines before "Conversion failed!". An
// unrecognized option gets its own message, which names the option and points to the settings.
TEST(RunProtocolText, OnlyFfmpegsErrorLinesAreItsReason) {
  const std::string stopped = "ffmpeg se detuvo antes de terminar ";
  struct Case {
    std::string log;
    int exit_code;
    // When present it wins over the exit code: 137 with signal 9 reads "señal 9", not "código de
    // salida 137". Without it the exit code is quoted, even one such as 255 after ffmpeg's own
    // note about a signal.
    std::optional<int> signal;
    std::string text;
  } cases[] = {
      {kKilledEncoding, 1, std::nullopt, stopped + "(código de salida 1)"},
      {kKilledAudioHeader, 1, std::nullopt, stopped + "(código de salida 1)"},
      {kKilledAudioHeader, 137, 9, stopped + "(señal 9)"},
      {kBanner + kMapping, 1, std::nullopt, stopped + "(código de salida 1)"},
      {kBanner + kMapping, 143, 15, stopped + "(señal 15)"},
      {kMapping + "Exiting normally, received signal 15.\n", 255, std::nullopt,
       stopped + "(código de salida 255)"},
      {"[libx264 @ 0x55d1] using cpu capabilities: MMX2 SSE2Fast SSSE3 SSE4.2 AVX FMA3\n"
       "[libx264 @ 0x55d1] profile High, level 3.1, 4:2:0, 8-bit\n",
       1, std::nullopt, stopped + "(código de salida 1)"},
      {"[mp4 @ 0x55d1] Starting second pass: moving the moov atom to the beginning of the file\n",
       1, std::nullopt, stopped + "(código de salida 1)"},
      {"", 1, std::nullopt, stopped + "(código de salida 1)"},
      {kBanner + "nope.mp4: No such file or directory\n", 1, std::nullopt,
       "ffmpeg falló: nope.mp4: No such file or directory"},
      {"Error reinitializing filters!\n"
       "Failed to inject frame into filter network: Invalid argument\n"
       "Error while processing the decoded data for stream #0:0\nConversion failed!\n",
       1, std::nullopt,
       "ffmpeg falló: Failed to inject frame into filter network: Invalid argument | Error while "
       "processing the decoded data for stream #0:0 | Conversion failed!"},
      {kMapping + "Error while decoding stream #0:0\nConversion failed!\n", 1, std::nullopt,
       "ffmpeg falló: Error while decoding stream #0:0 | Conversion failed!"},
      {kMapping + "[h264_nvenc @ 0x55dee899d680] Cannot load libcuda.so.1\n"
                  "Error initializing output stream 0:0 -- Error while opening encoder for "
                  "output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, "
                  "width or height\nConversion failed!\n",
       1, std::nullopt,
       "ffmpeg falló: [h264_nvenc @ 0x55dee899d680] Cannot load libcuda.so.1 | Error initializing "
       "output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe incorrect "
       "parameters such as bit_rate, rate, width or height | Conversion failed!"},
      {"Input #0, lavfi, from 'testsrc2=d=1':\n  Duration: N/A, start: 0.000000, bitrate: N/A\n"
       "  Stream #0:0: Video: rawvideo (I420 / 0x30323449), yuv420p, 320x240\n"
       "Invalid frame size: 0x0.\n",
       1, std::nullopt, "ffmpeg falló: Invalid frame size: 0x0."},
      {"Error opening input file nope.mp4.\nError opening input files: No such file or directory\n",
       254, std::nullopt,
       "ffmpeg falló: Error opening input file nope.mp4. | Error opening input files: No such file "
       "or directory"},
      {"Unrecognized option 'bogus'.\nError splitting the argument list: Option not found\n", 8,
       std::nullopt,
       "este ffmpeg es demasiado antiguo (no conoce «bogus»): Ajustes puede descargar uno actual "
       "(Ajustes → Volver a descargar)"},
      {"Input #0, mov,mp4,m4a,3gp,3g2,mj2\n"
       "[Parsed_concat_9 @ 0x55d3] Input link parameters do not match\n"
       "[libx264 @ 0x55d1] kb/s:964.21\n[aac @ 0x55d2] Qavg: 211.344\nConversion failed!\n",
       1, std::nullopt,
       "ffmpeg falló: [Parsed_concat_9 @ 0x55d3] Input link parameters do not match | Conversion "
       "failed!"},
      {"av_interleaved_write_frame(): No space left on device\n"
       "Error writing trailer of x.mp4: No space left on device\n"
       "frame=   60 fps=0.0 q=-1.0 Lsize=     256kB time=00:00:02.00 bitrate=1048.6kbits/s\n"
       "video:250kB audio:5kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: "
       "0.4%\n",
       1, std::nullopt,
       "ffmpeg falló: av_interleaved_write_frame(): No space left on device | Error writing "
       "trailer of x.mp4: No space left on device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ffmpeg::run_failure_text(c.log, c.exit_code, c.signal), c.text) << c.log;
  }

  // Generated: report lines in any order and number never give a reason;
  // one error line among the last three always does, and is in it.
  const std::vector<std::string> reports = {
      "Output #0, mp4, to 'x.mp4':", "  Metadata:", "    encoder         : Lavc59.37.100 aac",
      "    Side data:", "      cpb: bitrate max/min/avg: 0/0/0 buffer size: 0 vbv_delay: N/A",
      "Stream mapping:", "  Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))",
      "Press [q] to stop, [?] for help", "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':",
      "  Duration: 00:00:10.00, start: 0.000000, bitrate: 2000 kb/s",
      "[libx264 @ 0x1] profile High, level 3.1, 4:2:0, 8-bit",
      "frame=   10 fps=0.0 q=28.0 size=       0kB time=00:00:00.10 bitrate=   0.0kbits/s",
      "ffmpeg version 5.1.9", "  configuration: --prefix=/usr --enable-gpl",
      "Exiting normally, received signal 2."};
  // Some of these carry the same "[name @ address]" prefix as the libx264 line among the reports,
  // so the prefix alone cannot decide whether a line is an error.
  const std::vector<std::string> errors = {
      "x.mp4: No such file or directory", "Conversion failed!", "Error opening input file a.mp4.",
      "[AVFilterGraph @ 0x1] No such filter: 'nada'", "Invalid argument",
      "[h264_nvenc @ 0x1] No capable devices found", "x.mp4: Permission denied",
      "Unknown encoder 'h264_nvenc'"};
  // A fixed seed, with plain remainders instead of a standard distribution, gives the same 300
  // rounds on every platform, so a failing log can be reproduced.
  std::mt19937 random(66);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines;
    // Between 1 and 12 lines, never none; the empty log has its own case above.
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) lines.push_back(reports[random() % reports.size()]);
    std::string log;
    // Line endings are mixed at random within one log, so a report must be recognized with or
    // without a trailing \r.
    for (const std::string& line : lines) log += line + (random() % 2 ? "\r\n" : "\n");
    EXPECT_EQ(ffmpeg::run_failure_text(log, 1, std::nullopt), stopped + "(código de salida 1)")
        << log;
    const std::string& error = errors[random() % errors.size()];
    // Leaves zero, one or two reports after the error, which keeps it among the last three lines.
    // The min stops the unsigned subtraction from wrapping: with one line and a draw of 2, the
    // position is 1 - 1 = 0.
    const std::size_t at = lines.size() - std::min<std::size_t>(lines.size(), random() % 3);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), error);
    log.clear();
    for (const std::string& line : lines) log += line + "\n";
    // Only the start of this text is compared, which is enough to show that no report from before
    // the error got in.
    const std::string text = ffmpeg::run_failure_text(log, 1, std::nullopt);
    // The reports before it are no part of the reason.
    EXPECT_TRUE(text.starts_with("ffmpeg falló: " + error)) << log << "\n" << text;
  }
}

class RunProtocol : public MediaTest {};

TEST_F(RunProtocol, MissingFfmpegCreatesNoLog) {
  auto path = os::env_get("PATH").value_or("");
  // Points PATH at a folder under the test's own root, so that the search for ffmpeg finds nothing
  // even on a machine that has it installed.
  os::env_set("PATH", (root / "nothing").string());
  jobs::job_register("k", "exportar", "t", std::nullopt);
  auto r = ffmpeg::ffmpeg_run("k", {"-version"}, root, std::nullopt);
  // Must come before the first ASSERT: a failed ASSERT returns from the test at once and would
  // leave the rest of the process without its PATH.
  os::env_set("PATH", path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ffmpeg::kMissingFfmpeg);
  EXPECT_FALSE(fs::exists(root / "ffmpeg.log"));
}

TEST_F(RunProtocol, CancelledBeforeStartNeverRuns) {
  jobs::job_register("k", "exportar", "t", std::nullopt);
  jobs::job_cancel("k");
  // With -version ffmpeg would normally finish at once and succeed, so the error expected below
  // can only come from the earlier cancel.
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
  // The range starts at 10 and is 50 wide over 2 s, the length of the generated video, so its end
  // is 10 + 50 x 2 / 2 = 60. Being above 10 proves that at least one progress time past zero was
  // read.
  EXPECT_GT(job->pct, 10);
  EXPECT_LE(job->pct, 60);

  // Runs again under the same job, now without progress, on an input that does not exist, so that
  // the reason has to come from ffmpeg's own error line, which names the file.
  auto bad = ffmpeg::ffmpeg_run("k", {"-hide_banner", "-i", "no-such-input.mp4", "-f", "null", "-"},
                                root, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("ffmpeg falló: ")) << bad.error();
  EXPECT_NE(bad.error().find("no-such-input.mp4"), std::string::npos) << bad.error();
  // The failure must also reach the application's log, not just the caller.
  auto log = read_file_bytes(data_dir() / "tolvana.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("[FFMPEG] falló: "), std::string::npos);
}

TEST_F(RunProtocol, CancelWhileRunningEndsAsCancelled) {
  jobs::job_register("k", "exportar", "t", std::nullopt);
  // Written by the job thread and read here only after join, which orders the two accesses, so no
  // lock is needed.
  Status result;
  std::thread job([&] {
    // This call blocks until ffmpeg ends, hence the thread. -re makes ffmpeg read the 600 s source
    // at its natural pace, so it cannot finish in the moment before the cancel.
    result = ffmpeg::ffmpeg_run("k",
                                {"-hide_banner", "-nostats", "-progress", "pipe:1", "-re", "-f",
                                 "lavfi", "-i", "testsrc2=s=160x90:r=60:d=600", "-f", "null", "-"},
                                root, ffmpeg::RunProgress{"Creando el video", 0, 100, 600});
  });
  // Wait until ffmpeg reports progress, then cancel.
  for (int i = 0; i < 12'000; ++i) {
    auto record = jobs::job_record("k");
    // The stage name shows that progress has arrived and the process is really running; cancelling
    // sooner would test the same path as CancelledBeforeStartNeverRuns. The wait is bounded:
    // 12,000 turns of 50 ms, about 600 s.
    if (record && record->etapa == "Creando el video") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  jobs::job_cancel("k");
  // Has to come before any ASSERT, because returning with the thread still joinable would
  // terminate the whole test program.
  job.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Cancelado");
}

// A real ffmpeg killed from outside while it encodes: its log ends in what
// it writes while all goes well, so the run says it stopped, with the
// signal here and, as on Windows where a kill gives no signal, with its exit
// code; never ffmpeg's header lines as a reason.
TEST_F(RunProtocol, AnFfmpegKilledWhileEncodingStoppedEarly) {
  os::SpawnOptions options;
  options.program = "ffmpeg";
  options.args = {"-nostdin", "-y", "-nostats", "-progress", "pipe:1", "-re", "-f", "lavfi", "-i",
                  "testsrc2=s=320x180:r=30:d=600", "-f", "lavfi", "-i", "sine=d=600",
                  "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                  (root / "a_medias.mp4").string()};
  options.cwd = root;
  // Progress goes to the pipe and messages to a file, so the log examined later holds only what
  // ffmpeg wrote to stderr, and nobody has to read stderr while the pipe is being drained.
  options.out = os::OutputMode::Pipe;
  options.err = os::OutputMode::File;
  options.err_file = root / "ffmpeg.log";
  auto child = os::spawn(options);
  ASSERT_TRUE(child) << child.error();
  // Killed once it encodes: its first progress line has come.
  bool encoding = false;
  os::drain(
      *child,
      [&](std::string_view chunk) {
        // The flag stays set once the key is seen, and the callback then returns false to stop
        // reading. A key split between two chunks is missed, but ffmpeg repeats its progress
        // report, so a later chunk brings it.
        encoding = encoding || chunk.find("out_time_us=") != std::string_view::npos;
        return !encoding;
      },
      [](std::string_view) { return true; });
  ASSERT_TRUE(encoding);
  os::kill(*child);
  // Waiting comes before reading the log and asking for the signal: by then the process has ended
  // and writes no more.
  const auto code = os::wait(*child);
  ASSERT_TRUE(code);
  const std::string log = *read_file_bytes(root / "ffmpeg.log");
  // Guards the checks below, since an empty log gives the same "se detuvo" text and would let them
  // pass without any header line having been judged.
  ASSERT_NE(log.find("encoder"), std::string::npos) << log;
  EXPECT_EQ(ffmpeg::run_failure_text(log, *code, std::nullopt),
            "ffmpeg se detuvo antes de terminar (código de salida " + std::to_string(*code) + ")")
      << log;
  const auto signal = os::end_signal(*child);
  ASSERT_TRUE(signal);
  EXPECT_EQ(ffmpeg::run_failure_text(log, *code, signal),
            "ffmpeg se detuvo antes de terminar (señal " + std::to_string(*signal) + ")");
}
