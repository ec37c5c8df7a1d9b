/*
 * Covers song names and types, what song_add() refuses before writing, the Downloads folder as
 * offered and as imported, and the two listings of the library. MusicFolder supplies the library
 * and downloads folders, which the tests fill with files of a chosen size and age. Facts about a
 * song sit in sidecars that share its stem, such as a.nombre, a.dur, a.licencia and a.genero, and
 * the listings merge them. music_songs_json() puts the newest first and hands a genre on as
 * stored, whereas music_library_list() sorts by name and cleans the fields.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/music_files.h"
#include "music_folder.h"
#include "music/internal.h"

namespace tlv::music {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::MusicFolder;

TEST(AudioType, ExtensionsAndMime) {
  struct Case {
    const char* name;
    const char* ext;  // "" when not audio
    const char* mime;
  };
  // A name with nothing before its dot, or nothing after it, has no extension. audio_mime() still
  // answers for such names: whatever has no type of its own here, m4a and wma included, gets
  // audio/mp4.
  for (const Case& c :
       {Case{"Lluvia.MP3", "mp3", "audio/mpeg"}, Case{"a.OPUS", "opus", "audio/ogg"},
        Case{"a.ogg", "ogg", "audio/ogg"}, Case{"a.flac", "flac", "audio/flac"},
        Case{"a.wav", "wav", "audio/wav"}, Case{"a.aac", "aac", "audio/aac"},
        Case{"a.m4a", "m4a", "audio/mp4"}, Case{"a.wma", "wma", "audio/mp4"},
        Case{"sin_extension", "", "audio/mp4"}, Case{".mp3", "", "audio/mp4"},
        Case{"cancion.", "", "audio/mp4"}, Case{"notas.txt", "", "audio/mp4"},
        Case{"..", "", "audio/mp4"}, Case{"video.mp4", "", "audio/mp4"},
        Case{"a.tar.mp3", "mp3", "audio/mpeg"}}) {
    EXPECT_EQ(audio_extension(c.name).value_or(""), c.ext) << c.name;
    EXPECT_EQ(audio_mime(path_from_utf8(std::string("musica/") + c.name)), c.mime) << c.name;
  }
}

TEST(MusicFile, AcceptsOnlyExistingSongsOfTheLibrary) {
  MusicFolder folder;
  MusicFolder::text(folder.library / "Lluvia_0a1b2c3d.mp3", "x");
  fs::create_directories(folder.library / "carpeta.mp3");
  EXPECT_EQ(music_file("Lluvia_0a1b2c3d.mp3"), folder.library / "Lluvia_0a1b2c3d.mp3");
  // Two dots are refused anywhere in a name, even inside it as in a..b.mp3, and so are both
  // slashes and a colon. carpeta.mp3 exists but is a folder.
  for (const char* bad :
       {"", "a..b.mp3", "sub/a.mp3", "C:a.mp3", "..\\a.mp3", "carpeta.mp3", "falta.mp3"}) {
    EXPECT_FALSE(music_file(bad)) << bad;
  }
}

TEST(SongName, HashAndSlug) {
  const std::string zeros(1024, '\0');
  EXPECT_EQ(song_content_hash(zeros), 0x1407fa0bu);
  EXPECT_EQ(song_file_name("Lluvia.mp3", zeros), "Lluvia_1407fa0b.mp3");
  // Spaces and brackets each become an underscore while ó is kept. The pairs of underscores come
  // from space plus bracket, then from bracket plus the separator before the hash.
  EXPECT_EQ(song_file_name("Mi canción (remix).MP3", zeros), "Mi_canción__remix__1407fa0b.mp3");
  EXPECT_EQ(song_file_name("carpeta/otra\\Final.ogg", zeros), "Final_1407fa0b.ogg");
  const std::string long_stem(60, 'a');
  EXPECT_EQ(song_file_name(long_stem + ".wav", zeros), std::string(40, 'a') + "_1407fa0b.wav");
  // The length is part of the hash: the extra byte has index 1024, not a multiple of 97, so both
  // strings give the same sampled zeros.
  EXPECT_NE(song_content_hash(std::string(1025, '\0')), song_content_hash(zeros));
  // Only every 97th byte counts.
  std::string changed = zeros;
  changed[1] = 'x';
  EXPECT_EQ(song_content_hash(changed), song_content_hash(zeros));
  changed[97] = 'x';
  EXPECT_NE(song_content_hash(changed), song_content_hash(zeros));
}

TEST(SongAdd, RefusesBeforeWriting) {
  MusicFolder folder;
  EXPECT_EQ(song_add("notas.txt", std::string(4096, 'a')),
            (Json{{"ok", false},
                  {"msg",
                   "Ese archivo no es de audio. Usa MP3, M4A, AAC, WAV, OGG, OPUS, FLAC o "
                   "WMA."}}));
  // Too few bytes count as empty, not just none: 1023 are refused here, while 4096 bytes of noise
  // in the import tests get as far as the audio check.
  EXPECT_EQ(song_add("Lluvia.mp3", std::string(1023, 'a')),
            (Json{{"ok", false}, {"msg", "El archivo está vacío."}}));
  EXPECT_TRUE(fs::is_empty(folder.library));
}

TEST(Downloads, FilterLimits) {
  MusicFolder folder;
  const fs::path& d = folder.downloads;
  // Exactly the limit is still offered and one byte more is not. The last argument is the age, so
  // a negative one lies in the future, and such a file sorts first.
  MusicFolder::file(d / "justo.mp3", kMaxSongBytes, 1h);
  MusicFolder::file(d / "grande.mp3", kMaxSongBytes + 1, 1h);
  MusicFolder::file(d / "viejo.mp3", 2000, 31 * 24h);
  MusicFolder::file(d / "casi30.mp3", 2000, 30 * 24h - 1h);
  MusicFolder::file(d / "manana.flac", 2000, -24h);
  MusicFolder::file(d / "GRITO.MP3", 3'355'443, 2h);
  MusicFolder::file(d / "uno.m4a", 1'572'864, 3h);
  MusicFolder::file(d / "cien.wma", 100, 4h);
  MusicFolder::file(d / "cinco.opus", 5'000'000, 5h);
  MusicFolder::file(d / "video.mp4", 2000, 1h);
  fs::create_directories(d / "carpeta.mp3");
#ifndef _WIN32
  // A link is refused on import, so it is not offered: neither one to an
  // audio file outside nor one to an audio file of the folder itself.
  MusicFolder::file(folder.root / "fuera.mp3", 2048, 1h);
  fs::create_symlink(folder.root / "fuera.mp3", d / "enlace.mp3");
  fs::create_symlink(d / "justo.mp3", d / "otro-justo.mp3");
#endif

  const Json list = downloads_audio_json_in(d);
  // mb is bytes divided by 1,048,576, rounded to one decimal: 5,000,000 gives 4.77 and so 4.8, and
  // 2000 gives 0.0. The 100 bytes of cien.wma are listed too, though song_add() would call them
  // empty.
  Json expected = Json::parse(R"([
    {"nombre":"manana.flac","mb":0.0},
    {"nombre":"justo.mp3","mb":120.0},
    {"nombre":"GRITO.MP3","mb":3.2},
    {"nombre":"uno.m4a","mb":1.5},
    {"nombre":"cien.wma","mb":0.0},
    {"nombre":"cinco.opus","mb":4.8},
    {"nombre":"casi30.mp3","mb":0.0}])");
  EXPECT_EQ(list, expected);
}

TEST(Downloads, FifteenNewestStable) {
  MusicFolder folder;
  // The oldest is 19 × 6 = 114 hours old, well within the 30 days, so it is the count and not the
  // age that drops the last five.
  for (int i = 0; i < 20; ++i) {
    MusicFolder::file(folder.downloads / ("pista" + std::to_string(i) + ".mp3"), 2048,
                      std::chrono::hours(i * 6));
  }
  const Json list = downloads_audio_json_in(folder.downloads);
  ASSERT_EQ(list.size(), 15u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(list[i]["nombre"], "pista" + std::to_string(i) + ".mp3");
  EXPECT_EQ(downloads_audio_json_in(folder.root / "no-existe"), Json::array());
}

TEST(Downloads, ImportChecks) {
  MusicFolder folder;
  const fs::path& d = folder.downloads;
  fs::create_directories(d / "carpeta.mp3");
  MusicFolder::file(d / "enorme.mp3", kMaxSongBytes + 1);
  MusicFolder::text(d / "notas.txt", std::string(2048, 'n'));
  const auto msg = [&](std::string_view name) {
    return music_from_folder(d, name).value("msg", std::string("<sin msg>"));
  };
  // None of these files exists, yet the answer is about the name and not about a missing file: the
  // name is judged first.
  for (const char* bad : {"", "..\\x.mp3", "C:x.mp3", "a/b.mp3", "..mp3"}) {
    EXPECT_EQ(msg(bad), "Nombre no válido") << bad;
  }
  EXPECT_EQ(msg("borrada.mp3"), "Ya no está en tu carpeta Descargas.");
  EXPECT_EQ(msg("carpeta.mp3"), "No es un archivo de tu carpeta Descargas.");
  EXPECT_EQ(msg("enorme.mp3"), "La canción pesa más de 120 MB.");
#ifndef _WIN32
  // A link is refused for what it is, whatever it points at; its target is
  // never read.
  MusicFolder::file(folder.root / "fuera.mp3", 2048);
  fs::create_symlink(folder.root / "fuera.mp3", d / "enlace.mp3");
  EXPECT_EQ(msg("enlace.mp3"), "Es un enlace, no un archivo de tu carpeta Descargas.");
  EXPECT_TRUE(fs::is_empty(folder.library));
#endif
  EXPECT_EQ(msg("notas.txt"),
            "Ese archivo no es de audio. Usa MP3, M4A, AAC, WAV, OGG, OPUS, FLAC o WMA.");
  // The default is true so that a reply lacking ok fails the check.
  EXPECT_EQ(music_from_folder(d, "x").value("ok", true), false);
}

TEST(Library, ListingNewestFirstWithSidecars) {
  MusicFolder folder;
  const fs::path& m = folder.library;
  MusicFolder::file(m / "a.mp3", 2048, 3h);
  MusicFolder::file(m / "b.wav", 2048, 1h);
  MusicFolder::file(m / "notas.txt", 10, 0h);
  MusicFolder::text(m / "a.nombre", "  Canción A \n");
  MusicFolder::text(m / "a.dur", " 183.245 ");
  MusicFolder::text(m / "b.dur", "0.000");
  MusicFolder::text(m / "a.licencia", R"({"origen":"jamendo","credito":"Autor · CC BY"})");
  // This listing hands the genre on with its line break and trailing blanks, while the name and
  // length files are trimmed. A sidecar that is not JSON, like b.genero, counts as no genre.
  MusicFolder::text(m / "a.genero", "{\"genero\":\"rock\\n duro  \",\"energia\":7.5}");
  MusicFolder::text(m / "b.genero", "no es json");

  const Json list = music_songs_json();
  const Json expected = Json::parse(R"([
    {"archivo":"b.wav","nombre":"b.wav","dur":0.0,"origen":null,"credito":null,"genero":null},
    {"archivo":"a.mp3","nombre":"Canción A","dur":183.245,"origen":"jamendo",
     "credito":"Autor · CC BY","genero":"rock\n duro  "}])");
  EXPECT_EQ(list, expected);
  EXPECT_EQ(read_file_bytes(m / "b.dur").value_or(""), "0.000");
}

TEST(Library, MissingFolderIsEmpty) {
  MusicFolder folder;
  fs::remove_all(folder.library);
  EXPECT_EQ(music_songs_json(), Json::array());
}

TEST(Genre, SavedOnlyForLibrarySongs) {
  MusicFolder folder;
  MusicFolder::file(folder.library / "s.mp3", 2048);
  EXPECT_FALSE(song_genre_save("", "rock", {}, 0, "tu"));
  EXPECT_FALSE(song_genre_save("../s.mp3", "rock", {}, 0, "tu"));
  EXPECT_FALSE(song_genre_save("falta.mp3", "rock", {}, 0, "tu"));
  ASSERT_TRUE(song_genre_save("s.mp3", "  synthwave ", {"Retro", "Noche"}, 4, "ia"));
  const Json sidecar = json_read_file(folder.library / "s.genero").value_or(Json());
  EXPECT_EQ(sidecar["genero"], "synthwave");
  EXPECT_EQ(sidecar["etiquetas"], Json::parse(R"(["Retro","Noche"])"));
  EXPECT_EQ(sidecar["energia"], 4);
  EXPECT_EQ(sidecar["fuente"], "ia");
  // The date comes from the clock, so just its length is checked.
  EXPECT_EQ(sidecar["fecha"].get<std::string>().size(), 19u);
}

}  // namespace
}  // namespace tlv::music

namespace tlv::music {
namespace {

TEST(SongRecords, SidecarsReadByTheRules) {
  testing_support::MusicFolder folder;
  const auto& m = folder.library;
  testing_support::MusicFolder::file(m / "b.mp3", 2048);
  testing_support::MusicFolder::file(m / "a.wav", 2048);
  testing_support::MusicFolder::file(m / "Z.flac", 2048);
  testing_support::MusicFolder::text(m / "b.nombre", " Éxito ");
  testing_support::MusicFolder::text(
      m / "b.genero",
      "{\"genero\":\"rock\\nduro  \",\"etiquetas\":[\"Noche\",5,\"FUERTE\"],\"energia\":7.5}");
  testing_support::MusicFolder::text(m / "a.genero", R"({"genero":5,"energia":4})");
  // 18446744073709551615 is the largest unsigned 64-bit value, too big for a signed one; it reads
  // as 0, like the fraction 7.5 of b.
  testing_support::MusicFolder::text(m / "Z.genero", R"({"energia":18446744073709551615})");
  testing_support::MusicFolder::text(m / "a.licencia",
                                     "{\"credito\":\"Autor\\r\\nlínea\",\"origen\":\"openverse\"}");

  const std::vector<SongRecord> songs = music_library_list();
  ASSERT_EQ(songs.size(), 3u);
  // Byte order: capitals first, accented letters after z.
  EXPECT_EQ(songs[0].archivo, "Z.flac");
  EXPECT_EQ(songs[1].archivo, "a.wav");
  EXPECT_EQ(songs[2].archivo, "b.mp3");
  EXPECT_EQ(songs[2].nombre, "Éxito");
  EXPECT_EQ(songs[2].genero, "rock duro");
  EXPECT_EQ(songs[2].etiquetas, (std::vector<std::string>{"noche", "fuerte"}));
  EXPECT_EQ(songs[2].energia, 0);
  // Fields are judged one by one: the genre 5 is not text and reads as empty, yet the energy
  // beside it survives.
  EXPECT_EQ(songs[1].genero, "");
  EXPECT_EQ(songs[1].energia, 4);
  // Carriage return and line feed each turn into a space, so two blanks stay between the words.
  EXPECT_EQ(songs[1].credito, "Autor  línea");
  EXPECT_EQ(songs[0].energia, 0);
  EXPECT_EQ(songs[1].path, m / "a.wav");
}

}  // namespace
}  // namespace tlv::music
