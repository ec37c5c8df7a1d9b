// Job keys and titles of the actions.
#include <gtest/gtest.h>

#include "http/routes.h"
#include "music/music.h"

using tlv::Json;
using namespace tlv::http;

// The match is exact: the string "horizontal" alone selects the wide format. Another
// capitalisation, a number, a missing field, an array, or null in place of the body all fall back
// to "vertical" without an error.
TEST(JobKeys, RenderFormat) {
  const struct {
    Json body;
    const char* format;
  } cases[] = {
      {Json{{"formato", "horizontal"}}, "horizontal"},
      {Json{{"formato", "Horizontal"}}, "vertical"},
      {Json{{"formato", "vertical"}}, "vertical"},
      {Json{{"formato", 1}}, "vertical"},
      {Json::object(), "vertical"},
      {Json::array({"horizontal"}), "vertical"},
      {Json(nullptr), "vertical"},
  };
  // Six of the seven rows expect "vertical", so the dumped body is what tells a failing row from
  // the others.
  for (const auto& c : cases) EXPECT_EQ(render_format(c.body), c.format) << c.body.dump();
}

// Each key is a fixed prefix and its parts joined by colons, with the clip path or id kept as
// given, slashes included. A changed prefix gives the same work a different key. Titles take the
// count unadorned, so one clip still reads "1 clip(s)".
TEST(JobKeys, KeysAndTitles) {
  const struct {
    std::string got;
    const char* want;
  } cases[] = {
      {export_job_key("vertical", "2026-12-04/Bajas/a.mp4"), "exp:vertical:2026-12-04/Bajas/a.mp4"},
      {export_job_key("horizontal", "x"), "exp:horizontal:x"},
      {export_job_title("vertical", "Doble baja"), "Vertical 9:16 · Doble baja"},
      {export_job_title("horizontal", "Jugada en Warzone"), "Horizontal 16:9 · Jugada en Warzone"},
      {montage_job_key("vertical", "0123456789abcdef"), "mont:vertical:0123456789abcdef"},
      {montage_job_title(2, "vertical"), "Montaje de 2 clips · vertical"},
      {montage_job_title(12, "horizontal"), "Montaje de 12 clips · horizontal"},
      {ai_job_key("d/Bajas/c.mp4"), "ia:d/Bajas/c.mp4"},
      {ai_job_title("Triple baja"), "IA · Triple baja"},
      {director_job_key("0123456789abcdef"), "director:0123456789abcdef"},
      {director_job_title("Mis bajas"), "🧠 Mis bajas"},
      {director_ai_job_title(40), "🧠 Analizando 40 clip(s) con IA"},
      {director_ai_job_title(1), "🧠 Analizando 1 clip(s) con IA"},
      {publish_job_key("youtube", "/v/a.mp4"), "pub:youtube:/v/a.mp4"},
      {publish_job_title("youtube", "a.mp4"), "YouTube · a.mp4"},
      {publish_job_title("tiktok", "b_vertical.mp4"), "TikTok (borrador) · b_vertical.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
  // addresses.
  EXPECT_STREQ(kRifeKey, "rife");
  EXPECT_STREQ(kRifeTitle, "Descargar RIFE (cámara lenta con IA)");
  EXPECT_STREQ(kFfmpegKey, "ffmpeg");
  EXPECT_STREQ(kFfmpegTitle, "Descargar ffmpeg");
  EXPECT_EQ(tlv::music::kListenJobKey, "director:musica");
  EXPECT_EQ(tlv::music::kListenJobTitle, "🎧 La IA escucha tu biblioteca");
  EXPECT_STREQ(kDirectorAiKey, "director:ia");
}

// An empty title is treated like a missing one, and a title of the wrong type, such as the number
// 3, is not converted to text: each gives the default title.
TEST(JobKeys, RecipeTitle) {
  const struct {
    Json recipe;
    const char* title;
  } cases[] = {
      {Json{{"titulo", "Noche de bajas"}}, "Noche de bajas"},
      {Json{{"titulo", ""}}, "Video del Director IA"},
      {Json{{"titulo", 3}}, "Video del Director IA"},
      {Json::object(), "Video del Director IA"},
      {Json(nullptr), "Video del Director IA"},
  };
  for (const auto& c : cases) EXPECT_EQ(recipe_title(c.recipe), c.title) << c.recipe.dump();
}
