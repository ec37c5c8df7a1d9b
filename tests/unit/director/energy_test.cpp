// A song's strongest moment measured by real ffmpeg on generated tones.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/folders.h"
#include "base/music_files.h"
#include "base/text.h"
#include "common/json.h"
#include "director/internal.h"
#include "support/program_folder.h"
#include "os/process.h"
#include "os/system.h"
#include "support/wait.h"

namespace tlv::director {
namespace {

namespace fs = std::filesystem;

// Each test gets a throw-away music folder and can take ffmpeg away by changing PATH for the whole
// process. path_ holds the real PATH exactly while it is replaced, which lets TearDown repair it
// after a test that stopped early.
class Energy : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data" / "musica");
  }
  void TearDown() override {
    if (path_) os::env_set("PATH", *path_);
  }
  // A WAV song from an expression of t (seconds) at 48 kHz.
  music::SongRecord tone(const std::string& name, const std::string& expression, int seconds) {
    music::SongRecord song;
    song.archivo = name;
    song.nombre = name;
    song.path = root_ / "data" / "musica" / name;
    os::SpawnOptions make;
    make.program = "ffmpeg";
    // The single quotes around the expression keep its commas from being read as filter
    // separators. With "-v error" the captured error output holds nothing but real failures, which
    // the check below prints.
    make.args = {"-hide_banner",
                 "-v",
                 "error",
                 "-y",
                 "-f",
                 "lavfi",
                 "-i",
                 "aevalsrc='" + expression + "':s=48000:d=" + std::to_string(seconds),
                 path_to_utf8(song.path)};
    auto run = os::run_capture(make, tlv::test::kToolBound);
    // An EXPECT, because ASSERT returns without a value and so cannot be used in a function that
    // returns a song.
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error());
    return song;
  }
  // Call this and with_ffmpeg in turns: a second call in a row would save the replaced PATH as the
  // real one.
  void without_ffmpeg() {
    path_ = os::env_get("PATH").value_or("");
    os::env_set("PATH", root_.string());  // a folder without ffmpeg
  }
  // Needs an earlier without_ffmpeg, since it reads path_ without checking that it is set.
  void with_ffmpeg() {
    os::env_set("PATH", *path_);
    path_.reset();
  }
  fs::path side(const music::SongRecord& song) { return song_sidecar_path(song.path, "energia"); }

  test::ProgramFolder folder_{"tlv-energia-"};
  const std::filesystem::path root_ = folder_.path();
  std::optional<std::string> path_;
};

// A 220 Hz sine at amplitude 0.1, raised to 0.8 from second 12 to 16.
constexpr const char* kBurst = "if(between(t,12,16),0.8,0.1)*sin(2*PI*220*t)";

TEST_F(Energy, TheBurstIsTheDropAndTheSidecarIsReusedWithoutFfmpeg) {
  music::SongRecord song = tone("Epica.wav", kBurst, 20);
  SongEnergy energy = song_energy_get(song);
  // Energy is taken in windows of 0.1 s, so the tolerance allows the drop to be one window off.
  EXPECT_NEAR(energy.drop, 12.0, 0.11);
  EXPECT_NEAR(energy.dur, 20.0, 0.01);
  std::optional<Json> kept = json_read_file(side(song));
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["drop"], energy.drop);
  EXPECT_EQ((*kept)["dur"], energy.dur);

  without_ffmpeg();
  // With no ffmpeg to run, the same values can come only from the sidecar; that is why they are
  // compared exactly.
  SongEnergy again = song_energy_get(song);
  EXPECT_EQ(again.drop, energy.drop);
  EXPECT_EQ(again.dur, energy.dur);
}

// The song ends before the burst of the expression begins, and six seconds are too few to look for
// a drop. The length is still measured.
TEST_F(Energy, AShortSongHasNoDrop) {
  music::SongRecord song = tone("Corta.wav", kBurst, 6);
  SongEnergy energy = song_energy_get(song);
  EXPECT_EQ(energy.drop, 0.0);
  EXPECT_NEAR(energy.dur, 6.0, 0.01);
}

TEST_F(Energy, NothingIsKeptWhenFfmpegIsMissingAndABadSidecarIsMeasuredAgain) {
  music::SongRecord song = tone("Epica.wav", kBurst, 20);
  without_ffmpeg();
  SongEnergy none = song_energy_get(song);
  EXPECT_EQ(none.drop, 0.0);
  EXPECT_EQ(none.dur, 0.0);
  // The flag tells a failed attempt from a real result. With no sidecar written, the song is
  // measured once ffmpeg is back.
  EXPECT_FALSE(none.measured);
  EXPECT_FALSE(fs::exists(side(song)));

  with_ffmpeg();
  // Valid JSON, but "drop" is a string: the sidecar is refused, the song measured again and the
  // file replaced by one with a number.
  ASSERT_TRUE(write_file_atomic(side(song), R"({"drop": "12", "dur": 20})"));
  SongEnergy measured = song_energy_get(song);
  EXPECT_NEAR(measured.drop, 12.0, 0.11);
  EXPECT_TRUE(json_read_file(side(song)).value()["drop"].is_number());

  // A file ffmpeg cannot decode has no sound: its length 0 is kept, so it is
  // not decoded again (without ffmpeg the kept value still answers).
  music::SongRecord broken = song;
  broken.path = root_ / "data" / "musica" / "Rota.mp3";
  ASSERT_TRUE(write_file_atomic(broken.path, "esto no es audio"));
  SongEnergy failed = song_energy_get(broken);
  EXPECT_EQ(failed.dur, 0.0);
  // Length 0 as before, yet now it counts as measured: ffmpeg ran and found no sound, which
  // another run would not change.
  EXPECT_TRUE(failed.measured);
  // value_or turns a missing sidecar into null, so the comparison fails cleanly instead of reading
  // an empty optional.
  EXPECT_EQ(json_read_file(side(broken)).value_or(Json()), Json({{"drop", 0.0}, {"dur", 0.0}}));
  without_ffmpeg();
  SongEnergy kept = song_energy_get(broken);
  EXPECT_EQ(kept.dur, 0.0);
  EXPECT_TRUE(kept.measured);
  with_ffmpeg();
}

}  // namespace
}  // namespace tlv::director
