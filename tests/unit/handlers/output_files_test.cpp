/*
 * Checks which paths count as inside the configured output folder, and which title and description
 * are offered for publishing a video. The fixture gives a test its own program folder, creates the
 * output folder in it and stores that path in the settings. path_in_output receives just the path
 * to judge, so the folder it compares with comes from that stored setting. publish_texts receives
 * a video path and a network name, and takes its words from the text file beside the video or from
 * generic ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/settings.h"
#include "handlers/handlers.h"
#include "support/links.h"
#include "temp_install.h"

namespace tlv::handlers {
namespace {

namespace fs = std::filesystem;
using testing_support::TempInstall;

struct OutputFixture : ::testing::Test {
  TempInstall install;
  // Built from install.root, so it must stay declared after install: members are initialised in
  // declaration order.
  fs::path out = install.root / "Salida";

  void SetUp() override {
    fs::create_directories(out);
    ASSERT_TRUE(setting_set("general", "carpeta_salida", path_to_utf8(out)));
  }
  // Links to folders are removed, never followed (the library's own removal
  // follows them under wine).
  void TearDown() override { test::remove_tree(install.folder.root()); }
  std::string text(const fs::path& p) { return path_to_utf8(p); }
};

TEST_F(OutputFixture, PathInOutputConfines) {
  TempInstall::write(out / "video.mp4", "v");
  TempInstall::write(out / "sub" / "b.jpg", "j");
  // SalidaX begins with the same letters as Salida, so comparing the paths as plain text prefixes
  // would let this file in.
  TempInstall::write(install.root / "SalidaX" / "c.mp4", "c");
  TempInstall::write(install.root / "fuera.mp4", "f");

  EXPECT_EQ(path_in_output(text(out / "video.mp4")), text(out / "video.mp4"));
  EXPECT_EQ(path_in_output(text(out / "sub" / "b.jpg")), text(out / "sub" / "b.jpg"));
  EXPECT_EQ(path_in_output(text(out)), text(out));
  // The ".." steps back out of sub and still lands in the folder, so the path is accepted without
  // being rewritten.
  const std::string round_trip = text(out / "sub" / ".." / "video.mp4");
  EXPECT_EQ(path_in_output(round_trip), round_trip);  // returned as given

  EXPECT_FALSE(path_in_output(text(install.root / "SalidaX" / "c.mp4")));
  EXPECT_FALSE(path_in_output(text(out / ".." / "fuera.mp4")));
  // A path inside the folder is still refused when nothing exists there.
  EXPECT_FALSE(path_in_output(text(out / "no-existe.mp4")));
  EXPECT_FALSE(path_in_output(text(install.root)));
  EXPECT_FALSE(path_in_output(""));
}

// A link inside the output folder that leads out of it leads outside: both
// paths are compared as the system names them, links resolved.
TEST_F(OutputFixture, ALinkOutOfTheFolderIsOutside) {
  TempInstall::write(install.root / "fuera" / "passwd", "secreto");
  TempInstall::write(install.root / "fuera" / "video.mp4", "v");
  if (!test::make_link(install.root / "fuera", out / "enlace")) GTEST_SKIP() << "no links here";
  EXPECT_FALSE(path_in_output(text(out / "enlace" / "passwd")));
  EXPECT_FALSE(path_in_output(text(out / "enlace" / "video.mp4")));
  EXPECT_FALSE(path_in_output(text(out / "enlace")));
  // A link that stays inside is inside.
  TempInstall::write(out / "dia" / "video.mp4", "v");
  // The first link could be made, so a failure here is an error and no reason to skip.
  ASSERT_TRUE(test::make_link(out / "dia", out / "hoy"));
  EXPECT_EQ(path_in_output(text(out / "hoy" / "video.mp4")), text(out / "hoy" / "video.mp4"));
}

TEST_F(OutputFixture, MissingOutputFolderRefusesEverything) {
  TempInstall::write(out / "video.mp4", "v");
  // The video exists and the new folder does not, so the refusal comes from the missing folder.
  ASSERT_TRUE(setting_set("general", "carpeta_salida", text(install.root / "no-hay")));
  EXPECT_FALSE(path_in_output(text(out / "video.mp4")));
}

constexpr std::string_view kVerticalTexts =
    "\xEF\xBB\xBF===== TikTok =====\r\n"
    "Subir en: https://www.tiktok.com/upload\r\n"
    "Título: Triple en TikTok\r\n"
    "\r\n"
    "Primer párrafo\r\n"
    "\r\n"
    "#tiktok #warzone\r\n"
    "\r\n"
    "===== YouTube Shorts =====\r\n"
    "Subir en: https://studio.youtube.com\r\n"
    "Título: Triple en Shorts #Shorts\r\n"
    "\r\n"
    "Descripción de Shorts\r\n"
    "\r\n";

// The text file is found by the video's name with .txt in place of .mp4; the video itself is not
// written here. The upload line is left out, line ends become "\n", and the blank line inside the
// TikTok description survives while those at its end go.
TEST_F(OutputFixture, PublishTextsPicksTheNetworksBlock) {
  const fs::path video = out / "triple_vertical.mp4";
  TempInstall::write(out / "triple_vertical.txt", kVerticalTexts);
  const std::string v = text(video);
  EXPECT_EQ(publish_texts(v, "youtube"), (Json{{"titulo", "Triple en Shorts #Shorts"},
                                               {"descripcion", "Descripción de Shorts"}}));
  EXPECT_EQ(publish_texts(v, "tiktok"),
            (Json{{"titulo", "Triple en TikTok"},
                  {"descripcion", "Primer párrafo\n\n#tiktok #warzone"}}));
  // The file has no block for this network, so the generic texts are used, with the video's name
  // without its extension in parentheses.
  EXPECT_EQ(publish_texts(v, "kick"),
            (Json{{"titulo", "Jugada en Warzone 🔥"},
                  {"descripcion", "#warzone #callofduty #gaming\n\n(triple_vertical)"}}));
  // Network names are matched with their exact case.
  EXPECT_EQ(publish_texts(v, "YouTube")["titulo"], "Jugada en Warzone 🔥");
}

TEST_F(OutputFixture, PublishTextsFallbackWithoutFile) {
  EXPECT_EQ(publish_texts(text(out / "clip_horizontal.mp4"), "youtube"),
            (Json{{"titulo", "Jugada en Warzone 🔥"},
                  {"descripcion", "#warzone #callofduty #gaming\n\n(clip_horizontal)"}}));
  // The #Shorts suffix needs both a vertical name and youtube: clip_horizontal lacks the first,
  // tiktok the second.
  EXPECT_EQ(publish_texts(text(out / "x_vertical.mp4"), "youtube")["titulo"],
            "Jugada en Warzone 🔥 #Shorts");
  EXPECT_EQ(publish_texts(text(out / "x_vertical.mp4"), "tiktok")["titulo"], "Jugada en Warzone 🔥");
}

}  // namespace
}  // namespace tlv::handlers
