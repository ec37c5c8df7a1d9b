/*
 * Fills a library folder with tiny fake songs and the sidecar files beside them, lists it, and
 * compares the resulting records. The listing calls take no path, so each test creates its
 * MusicFolder before calling them and works inside the folder that object exposes. The audio is
 * never real: a song holds a few letters, and what matters is its file name and its sidecars. The
 * duration test goes through the JSON listing instead, with shell scripts in place of the ffmpeg
 * tools.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "music_folder.h"
#include "musica/musica.h"

namespace tlv::musica {
namespace {

using testing_support::MusicFolder;
namespace fs = std::filesystem;

TEST(SongRecords, SidecarsReadIntoRecords) {
  MusicFolder folder;
  const fs::path& m = folder.library;
  MusicFolder::text(m / "b.mp3", "ID3");
  MusicFolder::text(m / "b.nombre", "  Zeta \n");
  // The fields are cleaned one by one: the newline in the genre becomes a space and its tail is
  // trimmed, the number 5 is dropped from the tags, and the other tags are lowercased, accents
  // included. An energy of 7.5 is not a whole number and reads as 0.
  MusicFolder::text(m / "b.genero",
                    R"({"genero":"rock\nduro  ","etiquetas":["Épica",5,"NOCHE"],"energia":7.5})");
  MusicFolder::text(m / "b.licencia", R"({"credito":" Autor\r\nCC BY ","origen":"jamendo"})");
  MusicFolder::text(m / "a.WAV", "RIFF");
  // A field of the wrong type costs only itself: the tags are a string and come out empty, yet the
  // energy of 4 is still read.
  MusicFolder::text(m / "a.genero", R"({"energia":4,"etiquetas":"x"})");
  // From here on, entries that must stay out of the list: another extension, a name that is
  // nothing but an extension, and a name ending in a dot.
  MusicFolder::text(m / "notas.txt", "no");
  MusicFolder::text(m / ".mp3", "no");
  MusicFolder::text(m / "cancion.", "no");
  fs::create_directories(m / "carpeta.mp3");  // an entry named like a song

  std::vector<SongRecord> files = music_library_list();
  // Stops the test here on a wrong count, since the checks below index both records.
  ASSERT_EQ(files.size(), 2u);  // "Zeta" sorts before "a.WAV"
  EXPECT_EQ(files[1].archivo, "a.WAV");
  EXPECT_EQ(files[1].nombre, "a.WAV");
  EXPECT_EQ(files[1].energia, 4);
  EXPECT_TRUE(files[1].etiquetas.empty());
  EXPECT_EQ(files[1].credito, "");
  EXPECT_EQ(files[0].nombre, "Zeta");
  EXPECT_EQ(files[0].genero, "rock duro");
  EXPECT_EQ(files[0].etiquetas, (std::vector<std::string>{"épica", "noche"}));
  EXPECT_EQ(files[0].energia, 0);
  // The carriage return and the line feed each become a space, hence the two spaces in the middle.
  EXPECT_EQ(files[0].credito, "Autor  CC BY");
  EXPECT_EQ(files[0].path, m / "b.mp3");
}

TEST(SongRecords, ByteOrderOfNamesAndLimits) {
  MusicFolder folder;
  const fs::path& m = folder.library;
  // Bytes decide the order: B is 0x42, a is 0x61, z is 0x7A, and Á starts with 0xC3 in UTF-8, so
  // it comes last.
  const char* names[] = {"zeta", "Ángel", "alfa", "Beta"};
  for (int i = 0; i < 4; ++i) {
    const std::string stem = "s" + std::to_string(i);
    MusicFolder::text(m / (stem + ".mp3"), "ID3");
    MusicFolder::text(m / (stem + ".nombre"), names[i]);
  }
  Json tags = Json::array();
  for (int i = 0; i < 15; ++i) tags.push_back("T" + std::to_string(i));
  // File s0 is the song named zeta. Its 70 letters of genre are cut to 60, its 15 tags to 12, and
  // an energy too large for a signed 64-bit integer reads as 0.
  MusicFolder::text(m / "s0.genero", Json{{"genero", std::string(70, 'g')},
                                          {"etiquetas", tags},
                                          {"energia", 18446744073709551615ULL}}
                                         .dump());
  std::vector<std::string> order;
  for (const SongRecord& s : music_library_list()) order.push_back(s.nombre);
  EXPECT_EQ(order, (std::vector<std::string>{"Beta", "alfa", "zeta", "Ángel"}));
  // Index 2 is zeta in the order just checked.
  const SongRecord zeta = music_library_list()[2];
  EXPECT_EQ(zeta.genero.size(), 60u);
  EXPECT_EQ(zeta.etiquetas.size(), 12u);
  EXPECT_EQ(zeta.energia, 0);
}

TEST(SongRecords, MissingFolderIsEmpty) {
  MusicFolder folder;
  fs::remove_all(folder.library);
  EXPECT_TRUE(music_library_list().empty());
}

#ifndef _WIN32
// ffprobe stand-ins: the listing keeps a measured length and never caches
// the 0 of a probe that failed.
TEST(SongDuration, OnlyMeasuredLengthsAreCached) {
  MusicFolder folder;
  const fs::path bin = folder.root / "bin";
  MusicFolder::text(bin / "ffmpeg", "#!/bin/sh\nexit 0\n");
  // The settings name only ffmpeg; the ffprobe script is written into the same bin folder for each
  // case.
  MusicFolder::text(folder.root / "data" / "tolvana.ini",
                    "[ffmpeg]\nruta = " + path_to_utf8(bin / "ffmpeg") + "\n");
  MusicFolder::text(folder.library / "a.mp3", "ID3");
  struct Case {
    const char* name;
    const char* probe;
    double dur;
    // Expected content of a.dur, or null when that file must not exist.
    const char* cached;
  };
  // The order matters: the cases share one library folder, so a length cached by the measuring
  // probe would still be there for a failing case placed after it.
  const Case cases[] = {
      {"a probe without a number", "#!/bin/sh\necho N/A\nexit 1\n", 0, nullptr},
      {"a probe that prints nothing", "#!/bin/sh\nexit 3\n", 0, nullptr},
      {"a probe that measures", "#!/bin/sh\necho 12.5\n", 12.5, "12.500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MusicFolder::text(bin / "ffprobe", c.probe);
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
      // A freshly written script has no execute permission and could not be started without this.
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
#endif

}  // namespace
}  // namespace tlv::musica
