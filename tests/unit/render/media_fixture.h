/*
 * Gives render tests their inputs and their measurements: ffmpeg synthesises clips, ffprobe reads
 * finished files back, and a shell script stands in for the RIFE program. Helpers report a failed
 * ffmpeg run as a test failure and go on, so callers still get a path or default values to
 * compare. Tests derive from the fixture, whose setup clears the job table before each body runs.
 */
#pragma once
// A private install folder per test and tiny clips made by ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "base/folders.h"
#include "common/json.h"
#include "jobs/jobs.h"
#include "support/program_folder.h"
#include "os/process.h"
#include "os/system.h"
#include "support/wait.h"

namespace render_test {
namespace fs = std::filesystem;

// The process id separates test processes running at once and the counter separates calls within
// one; a folder left by an earlier process with the same id is emptied first.
inline fs::path fresh_folder(const std::string& name) {
  static std::atomic<int> counter{0};
  fs::path dir =
      fs::temp_directory_path() / ("tlv-render-" + std::to_string(tlv::os::current_process_id()) +
                                   "-" + std::to_string(counter++) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A failure is recorded without ending the test, and the result is empty only if the run gave no
// output or no result.
inline std::string run_ok(std::vector<std::string> args) {
  tlv::os::SpawnOptions o;
  o.program = "ffmpeg";
  o.args = std::move(args);
  auto r = tlv::os::run_capture(o, tlv::test::kToolBound);
  EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  return r ? r->out : "";
}

// A clip of `seconds` at w x h, 60 fps, with a 440 Hz tone unless silent.
inline fs::path make_clip(const fs::path& dir, int w, int h, double seconds, bool audio = true) {
  // The name holds size and sound but not length, so a second clip of the same size in one folder
  // replaces the first.
  fs::path out = dir / ("clip_" + std::to_string(w) + "x" + std::to_string(h) +
                        (audio ? "" : "_mudo") + ".mp4");
  std::vector<std::string> args = {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) +
                                       ":r=60:d=" + std::to_string(seconds)};
  if (audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=" +
                                 std::to_string(seconds)});
  }
  // With yuv420p, libx264 needs an even width and height.
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (audio) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  args.push_back(out.string());
  run_ok(args);
  return out;
}

struct StreamFacts {
  int width = 0, height = 0;
  std::string rate;
  // A negative audio length means no audio stream was found.
  double video_seconds = 0, audio_seconds = -1;
};

inline StreamFacts probe_output(const fs::path& file) {
  tlv::os::SpawnOptions o;
  o.program = "ffprobe";
  o.args = {"-v", "error", "-show_streams", "-of", "json", file.string()};
  auto r = tlv::os::run_capture(o, tlv::test::kToolBound);
  StreamFacts facts;
  if (!r) return facts;
  auto json = tlv::json_parse(r->out);
  if (!json) return facts;
  for (const auto& s : (*json)["streams"]) {
    // ffprobe writes durations as strings; a stream without one counts as 0.
    double d = std::stod(s.value("duration", std::string("0")));
    if (s.value("codec_type", "") == "video") {
      facts.width = s.value("width", 0);
      facts.height = s.value("height", 0);
      facts.rate = s.value("r_frame_rate", "");
      facts.video_seconds = d;
    } else if (s.value("codec_type", "") == "audio") {
      facts.audio_seconds = d;
    }
  }
  return facts;
}

// Speaks rife-ncnn-vulkan's command line: spreads the asked number of frames
// evenly over the frames given, as RIFE does, each the nearest given frame
// instead of one made between two (FAKE_RIFE=corto one fewer, FAKE_RIFE=falla
// none and exit 1). With FAKE_RIFE_LOG set, appends "-n N in=COUNT" there.
inline void install_fake_rife(const fs::path& folder) {
  fs::create_directories(folder / "rife-v4.6");
  std::ofstream(folder / "rife-v4.6" / "flownet.bin") << "model";
  fs::path script = folder / "rife-ncnn-vulkan";
  // Source index is i * count / n rounded to nearest, capped at the last frame: 3 frames asked for
  // 6 gives files 1, 2, 2, 3, 3, 3.
  std::ofstream(script) << R"sh(#!/bin/sh
while [ $# -gt 0 ]; do
  case "$1" in
    -i) in="$2"; shift 2;; -o) out="$2"; shift 2;; -n) n="$2"; shift 2;; *) shift;;
  esac
done
count=$(ls "$in" | wc -l)
[ -n "$FAKE_RIFE_LOG" ] && echo "-n $n in=$count" >> "$FAKE_RIFE_LOG"
[ "$FAKE_RIFE" = falla ] && { echo "vkCreateInstance failed" >&2; exit 1; }
made=$n
[ "$FAKE_RIFE" = corto ] && made=$((n - 1))
i=0
while [ $i -lt $made ]; do
  k=$(( (2 * i * count + n) / (2 * n) ))
  [ $k -ge $count ] && k=$((count - 1))
  cp "$(printf "%s/%08d.jpg" "$in" $((k + 1)))" "$(printf "%s/%08d.jpg" "$out" $((i + 1)))"
  i=$((i + 1))
done
)sh";
  // A newly written file has no execute permission, and the script must be started as a program.
  fs::permissions(script, fs::perms::owner_all);
}

class MediaTest : public ::testing::Test {
 protected:
  // A derived fixture that overrides this must call it before registering jobs.
  void SetUp() override { tlv::jobs::job_table_reset_for_tests(); }
  tlv::test::ProgramFolder folder_{"tlv-render-"};
  // Initialised from folder_, so it must stay declared after it.
  const fs::path root = folder_.path();
};

}  // namespace render_test
