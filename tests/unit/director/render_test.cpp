// The render's arithmetic: output times, effect sound records, the song's
// placement, texts and names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "common/json.h"
#include "director/internal.h"
#include "support/program_folder.h"

namespace tlv::director {
namespace {

namespace fs = std::filesystem;
using edit::RenderSegment;

// Maps a moment of the source clip to its second in the rendered part. The pieces before it add
// their length divided by their speed, and the piece holding it adds just the share already
// played. For moment 12.0 the first piece gives 1.5 s and the second (12.0 - 11.5) / 0.35, about
// 1.43 s. With no pieces the answer is 0.
TEST(Render, OutputTimes) {
  const std::vector<RenderSegment> slow = {{10.0, 11.5, 1.0}, {11.5, 13.0, 0.35}};
  const std::vector<RenderSegment> gap = {{0, 2, 1}, {5, 6, 0.5}};
  struct Case {
    const std::vector<RenderSegment>* segments;
    double moment, expected;
  };
  const std::vector<Case> cases = {
      {&slow, 12.0, 1.5 + 0.5 / 0.35},  // about 2.93 s
      {&slow, 9.0, 0},                  // before the first piece
      {&slow, 11.5, 1.5},
      {&slow, 13.0, 1.5 + 1.5 / 0.35},
      {&slow, 20.0, 1.5 + 1.5 / 0.35},  // after every piece: the whole length
      {&gap, 3.0, 2},                   // in the gap: the later piece's start
      {&gap, 5.5, 3},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(part_output_time(*c.segments, c.moment), c.expected, 1e-9) << c.moment;
  }
  EXPECT_EQ(part_output_time({}, 4), 0);

  // The same slow pieces now go through part_effects, which has to place both visuals at the
  // kill's output time and not at the raw 12.0 of the clip.
  PlanSegment segment;
  segment.timeline.tramos = slow;
  PlanKill k;
  k.disparo = 12.0;
  k.visuales = {{"zoom", true}, {"destello", false}};
  segment.kills = {k};
  std::vector<ffmpeg::VideoEffect> effects = part_effects(segment);
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0].name, "zoom");
  EXPECT_TRUE(effects[0].strong);
  EXPECT_NEAR(effects[1].t, 1.5 + 0.5 / 0.35, 1e-9);
}

// Prepares the sound files that effect_sound_records looks up. The member order matters: root is
// initialised from folder_, and the constructor needs root to create the data folder first.
struct SoundFolder {
  test::ProgramFolder folder_{"tlv-sfx-"};
  const std::filesystem::path root = folder_.path();
  SoundFolder() {
    fs::create_directories(root / "data");
    // Made before: the cache answers without ffmpeg.
    for (const char* name : {"whoosh", "explosion_fuerte", "fuegos", "golpe"}) {
      EXPECT_TRUE(write_file_atomic(effect_sound_folder() / (std::string(name) + ".wav"), "RIFF"));
    }
  }
};

// Each kill is paired by index with its moment, and each of its sounds becomes one record with a
// delay and a volume. No file was prepared for "campana" and it gives no record, so five requested
// sounds yield four.
TEST(Render, EffectSoundRecords) {
  SoundFolder folder;
  PlanKill early;
  early.sonidos = {{"whoosh", 2.0}, {"explosion_fuerte", 2.0}, {"campana", 1.0}};
  PlanKill late;
  late.sonidos = {{"fuegos", 0.5}, {"golpe", 1.0}};
  const std::vector<PlanKill> kills = {early, late};
  const std::vector<KillMoment> moments = {{0.3, false}, {10.0, true}};
  std::vector<ffmpeg::RemixSound> sounds = effect_sound_records(kills, moments);
  ASSERT_EQ(sounds.size(), 4u);
  EXPECT_EQ(sounds[0].file.filename(), "whoosh.wav");
  // The whoosh starts 0.5 s ahead of its kill, so at 0.3 it would need -0.2 and is held at 0. Its
  // requested 2.0 scales a volume of 0.7 to 1.4.
  EXPECT_EQ(sounds[0].delay, 0.0);  // not -0.2
  EXPECT_NEAR(sounds[0].volume, 1.4, 1e-12);
  EXPECT_NEAR(sounds[1].delay, 0.28, 1e-12);
  EXPECT_NEAR(sounds[1].volume, 2.0, 1e-12);
  // This sound comes after its kill: 10.0 plus 0.15. The "golpe" below leads by 0.02 and lands on
  // 9.98.
  EXPECT_NEAR(sounds[2].delay, 10.15, 1e-12);
  EXPECT_NEAR(sounds[2].volume, 0.45, 1e-12);
  EXPECT_NEAR(sounds[3].delay, 9.98, 1e-12);
  // Sound names are matched with their exact case; an unknown one gives a null pointer, which
  // callers have to check.
  EXPECT_EQ(effect_sound_spec("Golpe"), nullptr);
}

// The song is shifted so that its drop falls on the chosen kill. When the drop is later than the
// kill, the difference is cut from the song's start (42 - 5 = 37); when it is earlier, the song
// waits instead (5 - 2 = 3 s of delay). So start and delay are not both above zero in these cases.
TEST(Render, SongPlacement) {
  music::SongRecord song;
  song.path = "musica/cancion.mp3";
  const std::vector<KillMoment> plain = {{5.0, false}, {9.0, false}};
  const std::vector<KillMoment> headshot = {{5.0, false}, {7.0, true}, {9.0, true}};
  struct Case {
    const char* name;
    const char* plan;
    const char* recipe;
    const std::vector<KillMoment>* moments;
    double start, delay, volume;
  };
  // A missing or unknown "sincronizar" acts like "primer_impacto", a null drop counts as 0, and a
  // missing volume is 0.75. With both game audio and voice off the volume grows by a quarter: 0.75
  // * 1.25 = 0.9375.
  const std::vector<Case> cases = {
      {"drop after the first kill", R"({"musica":{"drop":42.0}})",
       R"({"musica":{"sincronizar":"primer_impacto","volumen":0.75}})", &plain, 37, 0, 0.75},
      {"drop before the first kill", R"({"musica":{"drop":2}})",
       R"({"musica":{"sincronizar":"primer_impacto","volumen":0.75}})", &plain, 0, 3, 0.75},
      {"from the start whatever the drop", R"({"musica":{"drop":42.0}})",
       R"({"musica":{"sincronizar":"inicio","volumen":0.5}})", &plain, 0, 0, 0.5},
      {"best kill without headshots is the last", R"({"musica":{"drop":20}})",
       R"({"musica":{"sincronizar":"mejor_impacto"}})", &plain, 11, 0, 0.75},
      {"best kill is the first headshot", R"({"musica":{"drop":20}})",
       R"({"musica":{"sincronizar":"mejor_impacto"}})", &headshot, 13, 0, 0.75},
      {"no drop, unknown sync", R"({"musica":null})", R"({"musica":{"sincronizar":7}})", &plain, 0,
       5, 0.75},
      {"music only is louder", R"({"musica":{"drop":5}})",
       R"({"musica":{"volumen":0.75},"audio_juego":false,"voz":false})", &plain, 0, 0, 0.9375},
      {"one of the two still on", R"({"musica":{"drop":5}})",
       R"({"musica":{"volumen":0.75},"audio_juego":false,"voz":true})", &plain, 0, 0, 0.75},
      {"the voice missing counts as on", R"({"musica":{"drop":5}})",
       R"({"musica":{"volumen":0.75},"audio_juego":false})", &plain, 0, 0, 0.75},
  };
  for (const Case& c : cases) {
    auto got = recipe_music_options(json_parse(c.plan).value(), json_parse(c.recipe).value(),
                                    *c.moments, song);
    ASSERT_TRUE(got) << c.name;
    EXPECT_NEAR(got->start, c.start, 1e-12) << c.name;
    EXPECT_NEAR(got->delay, c.delay, 1e-12) << c.name;
    EXPECT_NEAR(got->volume, c.volume, 1e-12) << c.name;
    EXPECT_EQ(got->file, song.path);
  }
  // Without a song there are no music options at all, whatever the kills.
  EXPECT_FALSE(recipe_music_options(Json::object(), Json::object(), plain, std::nullopt));
  // With no kills the drop is aligned to second 0, so the start is the drop itself.
  auto no_kills = recipe_music_options(json_parse(R"({"musica":{"drop":4}})").value(),
                                       Json::object(), {}, song);
  EXPECT_NEAR(no_kills->start, 4, 1e-12);
}

TEST(Render, TextsAndNames) {
  const Json first = json_parse(R"({
    "tiktok": {"titulo": "viejo", "descripcion": "viejo", "hashtags": "#warzone #cod"},
    "shorts": {"titulo": "viejo", "descripcion": "viejo"},
    "twitch": "no es objeto",
    "youtube": {"titulo": "viejo", "descripcion": "viejo", "hashtags": 7}})")
                         .value();
  // The old texts are replaced per platform, while the hashtags are kept and extended with the
  // weapon's tag. An empty title falls back to one built from the kill count, 7 here.
  Json texts = director_texts(first, Json{{"titulo", ""}, {"arma", "escopeta"}}, 7, "");
  EXPECT_EQ(texts["tiktok"]["titulo"], "7 bajas seguidas en Warzone 🔥");
  EXPECT_EQ(texts["tiktok"]["descripcion"], "7 bajas en un solo video.\n\n#warzone #cod #shotgun");
  EXPECT_EQ(texts["tiktok"]["hashtags"], "#warzone #cod #shotgun");
  // Missing hashtags, and the number under "youtube", count as empty text, so just the added tag
  // with its leading space remains.
  EXPECT_EQ(texts["shorts"]["hashtags"], " #shotgun");
  // An entry that is not an object is passed through untouched, and a platform absent from the
  // input is not added.
  EXPECT_EQ(texts["twitch"], "no es objeto");
  EXPECT_EQ(texts["youtube"]["hashtags"], " #shotgun");
  EXPECT_FALSE(texts.contains("kick"));

  std::string long_title;
  for (int i = 0; i < 12; ++i) long_title += "ñandúes 🔥 ";  // 120 characters
  texts = director_texts(
      first, Json{{"titulo", long_title}, {"resumen", "Mis bajas."}, {"arma", "francotirador"}}, 3,
      "“Canción” de Alguien (CC BY)");
  EXPECT_EQ(texts["tiktok"]["titulo"], first_chars(long_title, 100));
  // The Shorts title is cut earlier to leave room for its suffix: 91 characters plus the 8 of "
  // #Shorts" make 99.
  EXPECT_EQ(texts["shorts"]["titulo"], first_chars(long_title, 91) + " #Shorts");
  // A given summary replaces the counted sentence, and a song credit, when not empty, gets its own
  // line before the hashtags.
  EXPECT_EQ(texts["tiktok"]["descripcion"],
            "Mis bajas.\n🎵 “Canción” de Alguien (CC BY)\n\n#warzone #cod #sniper #francotirador");
  texts = director_texts(first, Json{{"arma", "pistola"}}, 1, "");
  // This weapon has no tag of its own, so the hashtags stay as they were.
  EXPECT_EQ(texts["tiktok"]["hashtags"], "#warzone #cod");

  // The date and the time end up on either side of "director", with the colons turned into dashes
  // because Windows file names can't hold them.
  EXPECT_EQ(director_file_name("2026-12-04 18:48:33", "vertical"),
            "TLV_2026-12-04_director_18-48-33_vertical.mp4");
  std::vector<clips::ClipRecord> clips(2);
  clips[0].id = "a";
  clips[1].id = "b";
  std::vector<PlanSegment> segments(3);
  // Each segment refers to its clip by index. The names follow the order of the segments and
  // repeat when a clip is used twice.
  segments[0].clip = 1;
  segments[1].clip = 1;
  segments[2].clip = 0;
  EXPECT_EQ(plan_clip_names(segments, clips), (std::vector<std::string>{"b", "b", "a"}));
}

}  // namespace
}  // namespace tlv::director
