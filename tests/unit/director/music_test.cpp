/*
 * Covers how a montage gets its song: request words are drawn from the genre text, songs are
 * scored against them, and plan_music turns the winner into the plan's music object or explains
 * why there is none. The song's drop and length come from sidecar files written by the tests, so
 * ffmpeg is not needed. The last test measures the drop directly on generated samples.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "base/music_files.h"
#include "base/text.h"
#include "common/json.h"
#include "director/internal.h"
#include "support/program_folder.h"

namespace tlv::director {
namespace {

namespace fs = std::filesystem;
using music::SongRecord;

// Builds a library entry in memory, without a file; SongFolder::add gives it one where the plan
// has to read its energy.
SongRecord song(std::string nombre, std::string genero = "", std::vector<std::string> tags = {},
                std::int64_t energia = 0) {
  SongRecord s;
  // Has to come before the next line, which moves nombre away.
  s.archivo = nombre + ".mp3";
  s.nombre = std::move(nombre);
  s.genero = std::move(genero);
  s.etiquetas = std::move(tags);
  s.energia = energia;
  return s;
}

// Case and the accents of Spanish vowels and ñ are folded, while "ç" and "½" stay. Punctuation,
// hyphens and tabs each turn into a blank, so "Pesada!" ends in one.
TEST(Music, TextNormalisationAndRequestWords) {
  EXPECT_EQ(match_text_normalize("Música Rock-Pesada!"), "musica rock pesada ");
  EXPECT_EQ(match_text_normalize("ÑANDÚ pingüino Ça 7½"), "nandu pinguino ça 7½");
  EXPECT_EQ(match_text_normalize("lo-fi\tchill"), "lo fi chill");
  // Results are sorted and free of duplicates. Some words bring related ones along: "rock" adds
  // "guitar" and "guitarra". Filler such as "algo", "tipo" or "música" is dropped, so a request
  // made only of filler gives an empty list.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"música rock pesada", {"guitar", "guitarra", "pesada", "rock"}},
      {"Electrónica", {"dubstep", "edm", "electro", "electronic", "electronica", "house"}},
      {"rock pesado y metal",
       {"guitar", "guitarra", "hard", "heavy", "metal", "metalcore", "pesado", "rock"}},
      {"lofi", {"chill", "lo", "lofi"}},
      {"algo tipo con del una que muy estilo cancion de mi", {}},
      {"", {}},
      {"rap trap", {"hip", "hop", "rap", "trap"}},
  };
  for (const auto& [genre, words] : cases) EXPECT_EQ(music_request_words(genre), words) << genre;
}

TEST(Music, MatchCounts) {
  struct Case {
    const char* genre;
    SongRecord song;
    std::size_t count;
  };
  // The count is of request words found, not of places where they occur. "metal" asks for
  // "metalcore" too, and the genre "metalcore" satisfies both, giving 2. The name "Rocker",
  // however, does not count for "rock". "lo-fi" is normalised to "lo fi", where just "lo" is
  // found.
  const std::vector<Case> cases = {
      {"Electrónica", song("Pista", "", {"electronic-house"}), 3},
      {"rock", song("Rocker"), 0},
      {"rock", song("Mi rock favorito"), 1},
      {"metal", song("Otra", "metalcore"), 2},
      {"lofi", song("Nube", "", {"lo-fi"}), 1},
      {"épica", song("Tráiler", "Épica orquestal"), 3},
      {"rock pesado", song("Nada", "pop"), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(song_match_count(music_request_words(c.genre), c.song), c.count) << c.genre;
  }
}

// The number of matching words decides first: song A wins with two although B and C have more
// energy. Among equals the higher energy wins, and then the later song, so B and C tie at 5 and
// index 1 is chosen; D comes later still but has -1. No words, or no match, gives nullopt instead
// of an arbitrary song.
TEST(Music, ChoiceByCountThenEnergyThenTheLaterSong) {
  const std::vector<std::string> rock = music_request_words("rock");
  const std::vector<SongRecord> songs = {song("A", "rock guitar"), song("B", "rock", {}, 5),
                                         song("C", "rock", {}, 5), song("D", "pop")};
  EXPECT_EQ(plan_song_choose(rock, songs), 0u);  // two words beat one
  const std::vector<SongRecord> tied = {song("B", "rock", {}, 5), song("C", "rock", {}, 5),
                                        song("D", "rock", {}, -1)};
  EXPECT_EQ(plan_song_choose(rock, tied), 1u);
  EXPECT_EQ(plan_song_choose({}, tied), std::nullopt);
  EXPECT_EQ(plan_song_choose(music_request_words("jazz"), tied), std::nullopt);
}

// A music folder on disk whose songs are placeholders: the audio is never decoded, because the
// sidecar next to it already answers for drop and length.
struct SongFolder {
  test::ProgramFolder folder_{"tlv-musica-"};
  // Initialised from folder_, so it has to stay declared after it.
  const std::filesystem::path root = folder_.path();
  SongFolder() {
    fs::create_directories(root / "data" / "musica");
  }
  // Takes the song by value and returns it with its path filled in; the returned copy is the one
  // to put in the library.
  SongRecord add(SongRecord s, const char* energy) {
    s.path = root / "data" / "musica" / s.archivo;
    EXPECT_TRUE(write_file_atomic(s.path, "ID3"));
    EXPECT_TRUE(write_file_atomic(song_sidecar_path(s.path, "energia"), energy));
    return s;
  }
};

TEST(Music, ThePlanMusicObjectAndItsNotices) {
  SongFolder folder;
  SongRecord rock = song("Rock duro", "rock", {"guitar"});
  rock.credito = "“Rock duro” de Alguien";
  const std::vector<SongRecord> songs = {
      folder.add(song("Calma"), R"({"drop": 1, "dur": 30})"),
      folder.add(rock, R"({"drop": 42.5, "dur": 180.25})"),
      folder.add(song("Sin nada"), R"({"drop": 0, "dur": 0})"),
  };
  // A null "archivo" means that no file was chosen, so the genre words decide.
  MusicChoice by_genre = plan_music(Json{{"musica",
                                          {{"genero", "rock pesado"},
                                           {"archivo", nullptr},
                                           {"sincronizar", "inicio"},
                                           {"volumen", 0.5}}}},
                                    songs);
  ASSERT_TRUE(by_genre.song);
  EXPECT_EQ(by_genre.song->nombre, "Rock duro");
  // Compared as text, which also fixes the order of the keys. "sincronizar" and "volumen" are
  // taken over from the recipe; the rest comes from the song and its sidecar.
  EXPECT_EQ(
      json_compact(by_genre.musica),
      R"({"archivo":"Rock duro.mp3","nombre":"Rock duro","genero":"rock","drop":42.5,)"
      R"("dur":180.25,"credito":"“Rock duro” de Alguien","sincronizar":"inicio","volumen":0.5})");
  EXPECT_EQ(by_genre.canciones, 3u);
  // "Calma" and "Sin nada" have no genre; this number reappears in the notice for a genre that was
  // not found.
  EXPECT_EQ(by_genre.sin_genero, 2u);
  EXPECT_TRUE(by_genre.avisos.empty());

  // A chosen file wins over the genre words; a missing one falls back to them.
  MusicChoice by_file =
      plan_music(Json{{"musica", {{"genero", "rock"}, {"archivo", "Calma.mp3"}}}}, songs);
  ASSERT_TRUE(by_file.song);
  EXPECT_EQ(by_file.song->archivo, "Calma.mp3");
  // Left out of the recipe, so it reads as null and no default is filled in.
  EXPECT_EQ(by_file.musica["sincronizar"], nullptr);
  EXPECT_EQ(by_file.musica["drop"], 1.0);
  MusicChoice gone =
      plan_music(Json{{"musica", {{"genero", "rock"}, {"archivo", "Otra.mp3"}}}}, songs);
  EXPECT_EQ(gone.song->nombre, "Rock duro");

  // A song of no length (ffmpeg could not decode it) is passed over for the
  // next one, chosen file or best match alike, with a notice naming it.
  const std::string unreadable =
      "No pude leer la canción «Sin nada» (¿archivo dañado?): no la uso.";
  MusicChoice skipped =
      plan_music(Json{{"musica", {{"genero", "rock"}, {"archivo", "Sin nada.mp3"}}}}, songs);
  ASSERT_TRUE(skipped.song);
  EXPECT_EQ(skipped.song->nombre, "Rock duro");
  EXPECT_EQ(skipped.avisos, std::vector<std::string>{unreadable});
  // This song ranks ahead of "Rock duro" for the request but has length 0. The notice checked
  // below shows that it was tried first and then passed over.
  SongRecord rock_empty = song("Sin nada", "rock", {"guitar", "hard"});
  const std::vector<SongRecord> ranked = {
      songs[1], folder.add(rock_empty, R"({"drop": 0, "dur": 0})")};
  MusicChoice next = plan_music(Json{{"musica", {{"genero", "rock pesado"}}}}, ranked);
  ASSERT_TRUE(next.song);
  EXPECT_EQ(next.song->nombre, "Rock duro");
  EXPECT_EQ(next.avisos, std::vector<std::string>{unreadable});
  // Only the unreadable song matches "hard". "Rock duro" does not, and is not used as a stopgap:
  // the result is no song, a null music object and the notice.
  MusicChoice nothing = plan_music(Json{{"musica", {{"genero", "hard"}}}}, ranked);
  EXPECT_FALSE(nothing.song);
  EXPECT_EQ(nothing.musica, nullptr);
  EXPECT_EQ(nothing.avisos, std::vector<std::string>{unreadable});

  struct Case {
    Json recipe;
    std::vector<SongRecord> library;
    std::vector<std::string> avisos;
  };
  // No music requested is silent; a request that cannot be met gives one notice. The sentence on
  // songs without a genre appears when there are some: "jazz" reports 2, while the library holding
  // just "Rock duro" omits it. An empty genre still counts as a request, and an empty library has
  // its own text.
  const std::vector<Case> cases = {
      {Json{{"musica", nullptr}}, songs, {}},
      {Json{{"musica", {{"genero", "jazz"}}}},
       songs,
       {"No encontré «jazz» en tu biblioteca: 2 canción(es) no tienen género; usa «🎧 Que la IA "
        "escuche mi biblioteca» o elige una abajo."}},
      {Json{{"musica", {{"genero", ""}}}}, {songs[1]}, {"No encontré «» en tu biblioteca."}},
      {Json{{"musica", {{"genero", "rock"}}}},
       {},
       {"Pediste música (rock) pero tu biblioteca está vacía: agrega canciones con «＋ 🎵 "
        "Música» en el editor (hay librerías gratis)."}},
  };
  for (const Case& c : cases) {
    MusicChoice choice = plan_music(c.recipe, c.library);
    EXPECT_EQ(choice.avisos, c.avisos) << c.recipe.dump();
    EXPECT_EQ(choice.musica, nullptr);
    EXPECT_FALSE(choice.song);
  }
}

// Appends a stretch of constant level at 4000 samples per second and returns the longer list, so
// calls can be nested: the innermost one is the earliest part.
std::vector<float> level(std::vector<float> samples, double seconds, float value) {
  samples.insert(samples.end(), static_cast<std::size_t>(seconds * 4000), value);
  return samples;
}

TEST(Music, StrongestMomentOfSamples) {
  // Quiet, four loud seconds from 12 s, quiet again: the drop is at 12 s.
  std::vector<float> burst = level(level(level({}, 12, 0.1f), 4, 0.8f), 4, 0.1f);
  EXPECT_NEAR(energy_drop(burst), 12.0, 1e-9);
  // 61 windows are too few, whatever they hold.
  std::vector<float> short_one = level(level({}, 3, 0.1f), 3.1, 0.9f);
  // Makes sure the product 3.1 * 4000 was not cut one sample short: 24400 samples are exactly 61
  // windows of 400, the largest count still refused here.
  ASSERT_EQ(short_one.size(), 24400u);
  EXPECT_EQ(energy_drop(short_one), 0.0);
  // The loudest part first and nothing later near it: no drop.
  EXPECT_EQ(energy_drop(level(level({}, 3, 0.8f), 10, 0.1f)), 0.0);
  // Silence.
  EXPECT_EQ(energy_drop(level({}, 20, 0.0f)), 0.0);
}

}  // namespace
}  // namespace tlv::director
