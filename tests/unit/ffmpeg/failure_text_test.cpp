// What a render tells from ffmpeg's log, on logs of a real Windows ffmpeg
// (tests/fixtures/ffmpeg_windows: pointer addresses without "0x", CR LF line
// ends) and on the words of an ffmpeg too old for the options renders pass.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/files.h"
#include "ffmpeg/run.h"
#include "os/system.h"

namespace tlv::ffmpeg {
namespace {

std::string windows_log(const char* name) {
  const auto source = os::env_get("TLV_SOURCE_DIR");
  if (!source) {
    ADD_FAILURE() << "TLV_SOURCE_DIR is not set";
    return {};
  }
  const auto bytes = read_file_bytes(path_from_utf8(*source) / "tests" / "fixtures" /
                                     "ffmpeg_windows" / name);
  if (!bytes) ADD_FAILURE() << bytes.error();
  return bytes ? *bytes : std::string();
}

const std::string kStopped = "ffmpeg se detuvo antes de terminar (código de salida 1)";

TEST(WindowsFfmpegLog, TheReasonIsNeverTheClosingStatistics) {
  struct Case {
    const char* log;
    std::string detail;  // failure_detail
    std::string text;    // run_failure_text with exit code 1 and no signal
  } cases[] = {
      // The filters fail mid-run; the encoders' statistics and the queue's
      // notice come between the reason and "Conversion failed!".
      {"concat_mismatch.log",
       "Failed to inject frame into filter network: Invalid argument | Error while processing "
       "the decoded data for stream #1:0 | Conversion failed!",
       "ffmpeg falló: Failed to inject frame into filter network: Invalid argument | Error "
       "while processing the decoded data for stream #1:0 | Conversion failed!"},
      // Killed from outside: a Windows kill gives no signal, only the exit
      // code; the log ends in a header, or in a library's warning that
      // something was invalid, which ffmpeg went on after.
      {"killed_encoding.log",
       "  Stream #0:1: Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s | "
       "    Metadata: |       encoder         : Lavc59.37.100 aac",
       kStopped},
      {"killed_after_warning.log",
       "[NULL @ 0000000000c8b740] Invalid NAL unit size (0 > 3293). | [NULL @ 0000000000c8b740] "
       "missing picture in access unit with size 3297 | [h264 @ 00000000010353c0] Invalid NAL "
       "unit size (0 > 3293).",
       kStopped},
  };
  for (const Case& c : cases) {
    const std::string log = windows_log(c.log);
    EXPECT_EQ(failure_detail(log), c.detail) << c.log;
    EXPECT_EQ(run_failure_text(log, 1, std::nullopt), c.text) << c.log;
  }
}

// A library's line is known by its "[name @ address]" head in either way
// of printing the address; its statistics are left out, its warnings last
// mean a stop from outside, its errors stay a reason.
TEST(WindowsFfmpegLog, BothAddressFormsAreALibrarysHead) {
  struct Case {
    std::string log;
    std::string text;
  } cases[] = {
      {"Error while filtering: Invalid argument\n[libx264 @ 000001f6a2b0c3d0] kb/s:724.39\n"
       "[aac @ 000001F6A2B0C3D0] Qavg: 108.911\n[aac @ 000001f6a2b0c3d0] 3 frames left in the "
       "queue on closing\nConversion failed!\n",
       "ffmpeg falló: Error while filtering: Invalid argument | Conversion failed!"},
      {"[libx264 @ 0x55d1] kb/s:724.39\n[aac @ 0x55d2] Qavg: 108.911\nConversion failed!\n",
       "ffmpeg falló: Conversion failed!"},
      {"Stream mapping:\n[mp4 @ 0x55d1] Invalid DTS: 3 PTS: 2 in output stream 0:0, replacing by "
       "guess\n",
       kStopped},
      {"Stream mapping:\n[mp4 @ 00000000054fed80] Invalid DTS: 3 PTS: 2 in output stream 0:0, "
       "replacing by guess\n",
       kStopped},
      // ffmpeg's own words, and a library's error, stay reasons.
      {"Stream mapping:\nInvalid frame size: 0x0.\n", "ffmpeg falló: Invalid frame size: 0x0."},
      {"Stream mapping:\n[h264 @ 00000000010353c0] Error splitting the input into NAL units.\n",
       "ffmpeg falló: [h264 @ 00000000010353c0] Error splitting the input into NAL units."},
      {"[AVFilterGraph @ 0000000000cba180] No such filter: 'nada'\n",
       "ffmpeg falló: [AVFilterGraph @ 0000000000cba180] No such filter: 'nada'"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_failure_text(c.log, 1, std::nullopt), c.text) << c.log;
}

// Every render passes options that ffmpeg 4.2 lacks ("-fps_mode", amix's
// "normalize"): such an ffmpeg fails them all alike, and the user is told
// to get a current one rather than shown ffmpeg's own words.
TEST(OldFfmpeg, AnUnknownOptionSaysTheFfmpegIsTooOld) {
  const std::string help = ": Ajustes puede descargar uno actual (Ajustes → Volver a descargar)";
  struct Case {
    std::string log;
    std::string option;
  } cases[] = {
      {windows_log("unknown_option.log"), "stats_enc_pre"},
      {windows_log("unknown_filter_option.log"), "nada"},
      // ffmpeg 4.2's words for the options renders pass.
      {"Unrecognized option 'fps_mode'.\nError splitting the argument list: Option not found\n",
       "fps_mode"},
      {"Stream mapping:\n[Parsed_amix_12 @ 0x5581c0] Option 'normalize' not found\n"
       "[AVFilterGraph @ 0x5581a0] Error initializing filter 'amix' with args "
       "'inputs=2:duration=first:dropout_transition=0:normalize=0'\n"
       "Error initializing complex filters.\nOption not found\n",
       "normalize"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_failure_text(c.log, 1, std::nullopt),
              "este ffmpeg es demasiado antiguo (no conoce «" + c.option + "»)" + help)
        << c.log;
  }
  // Other failures keep ffmpeg's words; a signal still says the run stopped.
  EXPECT_EQ(run_failure_text("Error splitting the argument list: Option not found\n", 1,
                             std::nullopt),
            "ffmpeg falló: Error splitting the argument list: Option not found");
  EXPECT_EQ(run_failure_text("x.mp4: Option 'a' not found in the name.mp4\n", 1, std::nullopt),
            "ffmpeg falló: x.mp4: Option 'a' not found in the name.mp4");
}

}  // namespace
}  // namespace tlv::ffmpeg
