/*
 * Checks the music library with real ffmpeg and ffprobe runs. A generated one-second WAV goes in
 * as bytes, comes in from a downloads folder, or is placed straight in the library beside a broken
 * sidecar. The fixture builds a throw-away folder and a new tone for each test, and the tests then
 * compare the JSON replies with the files left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/music_files.h"
#include "ffmpeg/ffmpeg.h"
#include "music_folder.h"
#include "music/internal.h"
#include "os/process.h"
#include "support/wait.h"

namespace tlv::music {
namespace {

namespace fs = std::filesystem;
using testing_support::MusicFolder;

// One second of a tone as WAV, made by the real ffmpeg.
std::string tone_wav(const fs::path& work) {
  const auto ffmpeg = ffmpeg::ffmpeg_path();
  if (!ffmpeg) return {};
  const fs::path out = work / "tono.wav";
  os::SpawnOptions options;
  options.program = *ffmpeg;
  options.args = {
      "-hide_banner",   "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
      path_to_utf8(out)};
  const auto run = os::run_capture(options, tlv::test::kToolBound);
  if (!run || run->exit_code != 0) return {};
  return read_file_bytes(out).value_or("");
}

struct MediaFixture : ::testing::Test {
  MusicFolder folder;
  std::string wav;
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without
    // ffprobe skips instead of failing.
    if (!ffmpeg::ffprobe_path()) GTEST_SKIP() << "ffmpeg is not installed";
    wav = tone_wav(folder.root);
    // tone_wav reports a missing ffmpeg, a failed run or an unreadable file as an empty string,
    // which stops the test here.
    ASSERT_GT(wav.size(), 1024u);
  }
};

TEST_F(MediaFixture, AddsOnceWithSidecars) {
  const Json first = song_add("Lluvia NCS.wav", wav);
  ASSERT_EQ(first["ok"], true) << first.dump();
  const std::string archivo = first["archivo"];
  EXPECT_TRUE(archivo.starts_with("Lluvia_NCS_")) << archivo;
  EXPECT_EQ(first["nombre"], "Lluvia NCS.wav");
  EXPECT_NEAR(first["dur"].get<double>(), 1.0, 0.05);
  EXPECT_EQ(first["origen"], "ncs");
  const fs::path song = folder.library / archivo;
  EXPECT_EQ(read_file_bytes(song).value_or(""), wav);
  EXPECT_EQ(read_file_bytes(song_sidecar_path(song, "nombre")).value_or(""), "Lluvia NCS.wav");
  EXPECT_EQ(read_file_bytes(song_sidecar_path(song, "dur")).value_or(""), "1.000");

  const Json second = song_add("Otra vez.wav", wav);
  EXPECT_EQ(second["ok"], true);
  EXPECT_NE(second["archivo"], first["archivo"]);  // another name, another file
  const Json again = song_add("Lluvia NCS.wav", wav);
  EXPECT_EQ(again["archivo"], first["archivo"]);
  EXPECT_EQ(again["origen"], "ncs");
  int songs = 0;
  // Three adds leave two songs, because the third repeats the name and bytes of the first.
  // Sidecars share the folder, so only names with an audio extension count.
  for (const auto& entry : fs::directory_iterator(folder.library)) {
    songs += audio_extension(path_to_utf8(entry.path().filename())) ? 1 : 0;
  }
  EXPECT_EQ(songs, 2);
}

TEST_F(MediaFixture, RefusesWhatIsNoAudio) {
  const Json reply = song_add("Lluvia.mp3", std::string(1024, '\0'));
  EXPECT_EQ(reply,
            (Json{{"ok", false}, {"msg", "No pude leer ese audio (¿está dañado o protegido?)."}}));
  // The refusal must also leave nothing behind, neither the audio nor its name sidecar.
  EXPECT_FALSE(fs::exists(folder.library / "Lluvia_1407fa0b.mp3"));
  EXPECT_FALSE(fs::exists(folder.library / "Lluvia_1407fa0b.nombre"));
}

TEST_F(MediaFixture, ListingMeasuresBadDurations) {
  ASSERT_TRUE(write_file_atomic(folder.library / "t.wav", wav));
  // Text that is no number makes the listing measure the WAV again and write the result over the
  // sidecar.
  ASSERT_TRUE(write_file_atomic(folder.library / "t.dur", "letras"));
  const Json list = music_songs_json();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NEAR(list[0]["dur"].get<double>(), 1.0, 0.05);
  EXPECT_EQ(read_file_bytes(folder.library / "t.dur").value_or(""), "1.000");
}

TEST_F(MediaFixture, ImportsFromTheDownloadsFolder) {
  ASSERT_TRUE(write_file_atomic(folder.downloads / "Bajada.wav", wav));
  const Json reply = music_from_folder(folder.downloads, "Bajada.wav");
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["nombre"], "Bajada.wav");
  EXPECT_TRUE(music_file(reply["archivo"].get<std::string>()));
}

}  // namespace
}  // namespace tlv::music
