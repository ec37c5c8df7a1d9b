/*
 * Checks two kinds of clip settings: the slow-motion values read from tolvana.ini, and the
 * microphone source worked out from a clip's audio record and the files in its folder. Both tests
 * work on real files in a temporary program folder. The slow-motion cases rewrite the same ini and
 * read it again. The microphone checks share one clip whose folder gains files along the way, so
 * their order matters.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "clips/clips.h"
#include "support.h"

namespace tlv::clips {
namespace {

// A decimal comma is read like a point, so "0,2" gives 0.2. Numbers out of range move to the
// nearest bound: 20 seconds become 15, and -4 becomes 0.5. Text that is empty, not a number or not
// finite gives the defaults, 0.35 and 3.
TEST(SlowMotion, ReadAndBounded) {
  testing::TempFolder tmp;
  struct Case {
    const char* lenta;
    const char* antes;
    double want_lenta;
    double want_antes;
  };
  const Case cases[] = {
      {"0,2", "20", 0.2, 15},  {"0.05", "0", 0.1, 0.5}, {"abc", "", 0.35, 3},
      {"nan", "inf", 0.35, 3}, {"5", "-4", 0.9, 0.5},
  };
  for (const Case& c : cases) {
    testing::write_text(
        tmp.path() / "data" / "tolvana.ini",
        std::string("[video]\nvelocidad_lenta=") + c.lenta + "\nsegundos_antes=" + c.antes + "\n");
    SlowMotionSettings s = slow_motion_defaults();
    EXPECT_DOUBLE_EQ(s.velocidad_lenta, c.want_lenta) << c.lenta;
    EXPECT_DOUBLE_EQ(s.segundos_antes, c.want_antes) << c.antes;
    // The ini never sets this value, so it stays at its default in every case.
    EXPECT_DOUBLE_EQ(s.segundos_despues, 2.5);
  }
}

TEST(MicSource, Modes) {
  testing::TempFolder tmp;
  ClipRecord clip;
  clip.path = tmp.path() / "clips" / "x.mp4";
  testing::write_text(clip.path, "v");
  auto mode = [&](const char* audio) {
    clip.audio = Json::parse(audio);
    return clip_mic_source(clip);
  };
  EXPECT_EQ(mode(R"({"microfono":"integrado"})").modo, "integrado");
  EXPECT_EQ(mode(R"({"microfono":"no"})").modo, "no");
  // mic.wav does not exist yet. A named file that is absent gives "falta", even though a stream
  // number is also given.
  EXPECT_EQ(
      mode(R"({"microfono":"separado","archivo_microfono":"mic.wav","pista_microfono":1})").modo,
      "falta");
  testing::write_text(clip.path.parent_path() / "mic.wav", "a");
  MicSource file =
      mode(R"({"microfono":"separado","archivo_microfono":"mic.wav","desfase_microfono":0.25})");
  ASSERT_EQ(file.modo, "separado");
  ASSERT_TRUE(file.track && file.track->archivo);
  EXPECT_EQ(file.track->archivo->filename(), "mic.wav");
  EXPECT_DOUBLE_EQ(file.track->desfase, 0.25);
  // A name that climbs out of the folder is not taken as a file, so the stream number decides
  // here. The offset of 12 is cut to 10.
  MicSource stream = mode(
      R"({"microfono":"separado","archivo_microfono":"../mic.wav","pista_microfono":1,"desfase_microfono":12})");
  ASSERT_TRUE(stream.track && stream.track->pista);
  EXPECT_EQ(*stream.track->pista, 1u);
  EXPECT_DOUBLE_EQ(stream.track->desfase, 10);
  // Stream numbers that are negative, fractional, text or beyond 32 bits name no stream.
  for (const char* bad : {"-1", "1.0", "\"1\"", "4294967296"}) {
    MicSource s =
        mode((std::string(R"({"microfono":"separado","pista_microfono":)") + bad + "}").c_str());
    EXPECT_NE(s.modo, "separado") << bad;
  }
  EXPECT_EQ(mode(R"({"microfono":"separado","pista_microfono":4294967295})").track->pista,
            4294967295u);
  // Files beside the clip: wav before mp3.
  testing::write_text(clip.path.parent_path() / "x_mic.mp3", "a");
  testing::write_text(clip.path.parent_path() / "x_mic.wav", "a");
  // With no audio record, the file is found by the clip's stem plus "_mic".
  MicSource beside = mode("null");
  ASSERT_EQ(beside.modo, "separado");
  EXPECT_EQ(beside.track->archivo->filename(), "x_mic.wav");
  // An explicit choice wins over the files beside the clip.
  EXPECT_EQ(mode(R"({"microfono":"integrado"})").modo, "integrado");
  EXPECT_DOUBLE_EQ(mode(R"({"desfase_microfono":-30})").track->desfase, -10);
  EXPECT_DOUBLE_EQ(mode(R"({"desfase_microfono":"x"})").track->desfase, 0);
}

}  // namespace
}  // namespace tlv::clips
