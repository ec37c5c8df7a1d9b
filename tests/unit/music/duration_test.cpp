/*
 * Checks when music_songs_json() and song_add() store a song's length in a .dur file beside the
 * song. The first test swaps a scripted ffprobe under one library and lists it again after each
 * swap; the second takes the program search path away and adds a song. Both then look into the
 * library folder itself, since a length of 0 in the reply does not tell whether it was also
 * written to disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "music_folder.h"
#include "music/internal.h"
#include "os/system.h"

namespace tlv::music {
namespace {

using testing_support::MusicFolder;
namespace fs = std::filesystem;

// ffprobe stand-ins: the listing keeps a measured length and never caches
// the 0 of a probe that failed.
TEST(SongDuration, OnlyMeasuredLengthsAreCached) {
  MusicFolder folder;
  const fs::path bin = folder.root / "bin";
  MusicFolder::text(bin / "ffmpeg", "#!/bin/sh\nexit 0\n");
  MusicFolder::text(folder.root / "data" / "tolvana.ini",
                    "[ffmpeg]\nruta = " + path_to_utf8(bin / "ffmpeg") + "\n");
  MusicFolder::text(folder.library / "a.mp3", "ID3");
  struct Case {
    const char* name;
    const char* probe;
    double dur;
    const char* cached;
  };
  // The measuring probe has to come last: the rounds share one library, so the a.dur it leaves
  // would break the check that a failed probe leaves none.
  const Case cases[] = {
      {"a probe without a number",
       "#!/bin/sh\necho '{\"format\": {\"duration\": \"N/A\"}}'\nexit 1\n", 0, nullptr},
      {"a probe that prints nothing", "#!/bin/sh\nexit 3\n", 0, nullptr},
      {"a probe that measures", "#!/bin/sh\necho '{\"format\": {\"duration\": \"12.5\"}}'\n",
       12.5, "12.500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MusicFolder::text(bin / "ffprobe", c.probe);
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      fs::permissions(bin / tool, fs::perms::owner_all, fs::perm_options::replace);
    }
    const Json list = music_songs_json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["dur"], c.dur);
    const fs::path dur = folder.library / "a.dur";
    if (c.cached) {
      EXPECT_EQ(read_file_bytes(dur).value_or(""), c.cached);
    } else {
      EXPECT_FALSE(fs::exists(dur));
    }
  }
}
// No ffmpeg anywhere: a song is still added, with the length 0, and nothing
// is cached until a probe can measure it.
TEST(SongDuration, NothingCachedWithoutFfprobe) {
  MusicFolder folder;
  const std::optional<std::string> path = os::env_get("PATH");
  os::env_set("PATH", path_to_utf8(folder.root / "sin-programas"));
  const Json added = song_add("Lluvia.mp3", std::string(4096, 'x'));
  const Json list = music_songs_json();
  // Put back before the first ASSERT, which would leave the test at once and keep the changed PATH
  // for later tests.
  if (path) os::env_set("PATH", *path);
  ASSERT_EQ(added["ok"], true) << added.dump();
  EXPECT_EQ(added["dur"], 0.0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["dur"], 0.0);
  std::size_t cached = 0;
  for (const auto& entry : fs::directory_iterator(folder.library)) {
    cached += entry.path().extension() == ".dur";
  }
  EXPECT_EQ(cached, 0u);
}

}  // namespace
}  // namespace tlv::music
