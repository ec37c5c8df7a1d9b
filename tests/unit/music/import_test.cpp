/*
 * Exercises song_download_import() and song_add() from the request to the files left in the
 * library. ImportFixture makes a one-second tone with the real ffmpeg and serves it from a fake
 * TLS server, while Seam leads the download host to that server for the length of a test. track()
 * builds a request with awkward values, which some tests override. Other tests set
 * TLV_MUSICA_FAKE, so the audio comes from a local folder instead of the server. Failures are
 * judged by the reply and by what is left on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/music_files.h"
#include "fake_server.h"
#include "ffmpeg/ffmpeg.h"
#include "music_folder.h"
#include "music/internal.h"
#include "os/process.h"
#include "support/wait.h"

namespace tlv::music {
namespace {

namespace fs = std::filesystem;
using testing_support::MusicFolder;

constexpr const char* kHost = "musica.ejemplo.test";

// Points the download host at the fake server; undone at scope end.
struct Seam {
  explicit Seam(const fakes::FakeServer& server) {
    fakes::set_env("TLV_TEST_HOSTS", server.hosts_entry(kHost));
    fakes::set_env("TLV_TEST_CA", fakes::test_ca_file().string());
  }
  // Unsets the variables and does not bring back earlier values. The environment belongs to the
  // whole process, so leaving them set would steer later tests too.
  ~Seam() {
    fakes::unset_env("TLV_TEST_HOSTS");
    fakes::unset_env("TLV_TEST_CA");
  }
};

// Returns WAV bytes, or an empty string when ffmpeg is missing or fails; SetUp turns both into a
// skip. The bytes stay WAV even under the .ogg addresses and names used below.
std::string tone_wav(const fs::path& work) {
  const auto ffmpeg = ffmpeg::ffmpeg_path();
  if (!ffmpeg) return {};
  const fs::path out = work / "tono.wav";
  os::SpawnOptions options;
  options.program = *ffmpeg;
  options.args = {
      "-hide_banner",   "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=330:duration=1",
      path_to_utf8(out)};
  const auto run = os::run_capture(options, tlv::test::kToolBound);
  if (!run || run->exit_code != 0) return {};
  return read_file_bytes(out).value_or("");
}

// The values are chosen to need work: a title with characters unfit for a file name, no artist, an
// extension in capitals and a number among the tags.
Json track(std::string audio) {
  return Json{{"id", "jamendo:1"},
              {"titulo", "AC/DC: Live?"},
              {"artista", ""},
              {"fuente", "Jamendo"},
              {"origen", "jamendo"},
              {"credito", "Banda · CC BY 4.0"},
              {"licencia", "CC BY 4.0"},
              {"tipo", "credito"},
              {"licencia_url", "https://creativecommons.org/licenses/by/4.0/"},
              {"pagina", "https://musica.ejemplo.test/pista/1"},
              {"ext", "OGG"},
              {"etiquetas", Json::array({"Rock", 5, "ENERGÍA"})},
              {"audio", std::move(audio)}};
}

struct ImportFixture : ::testing::Test {
  MusicFolder folder;
  fakes::FakeServer server{{.tls = fakes::Tls::Valid, .names = {kHost}}};
  std::string wav;
  void SetUp() override {
    wav = tone_wav(folder.root);
    if (wav.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    server.on("GET", "/pista.ogg", fakes::Reply{.body = wav});
    server.on("GET", "/falta.ogg", fakes::Reply{.status = 404, .body = "no"});
  }
};

TEST_F(ImportFixture, DownloadsCreditsAndTags) {
  Seam seam(server);
  const Json reply = song_download_import(track(std::string("https://") + kHost + "/pista.ogg"));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"ok", "archivo", "nombre", "dur", "origen", "credito"}));
  EXPECT_EQ(reply["nombre"], "ACDC Live.ogg");
  // The part between is a hash of the audio, which depends on what ffmpeg wrote, so just the two
  // ends are checked.
  EXPECT_TRUE(reply["archivo"].get<std::string>().starts_with("ACDC_Live_"));
  EXPECT_TRUE(reply["archivo"].get<std::string>().ends_with(".ogg"));
  EXPECT_EQ(reply["origen"], "jamendo");
  EXPECT_EQ(reply["credito"], "Banda · CC BY 4.0");

  const fs::path song = folder.library / reply["archivo"].get<std::string>();
  const Json licence = json_read_file(song_sidecar_path(song, "licencia")).value_or(Json());
  std::vector<std::string> members;
  for (const auto& [key, value] : licence.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"origen", "credito", "licencia", "tipo",
                                               "licencia_url", "pagina", "fuente", "fecha"}));
  EXPECT_EQ(licence["fuente"], "Jamendo");
  const Json genre = json_read_file(song_sidecar_path(song, "genero")).value_or(Json());
  EXPECT_EQ(genre["genero"], "Rock");
  // The 5 is dropped because it is not text, and the capitals of ENERGÍA stay as they came.
  EXPECT_EQ(genre["etiquetas"], Json::parse(R"(["Rock","ENERGÍA"])"));
  EXPECT_EQ(genre["fuente"], "busqueda");

  const Json listed = music_songs_json();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["origen"], "jamendo");
  EXPECT_EQ(listed[0]["genero"], "Rock");
  EXPECT_EQ(server.received().at(0).header("Host"), kHost);
}

TEST_F(ImportFixture, RefusedAddressesAndFailedDownloads) {
  Seam seam(server);
  for (const char* audio :
       {"http://musica.ejemplo.test/pista.ogg", "HTTPS://musica.ejemplo.test/pista.ogg", ""}) {
    EXPECT_EQ(song_download_import(track(audio)),
              (Json{{"ok", false}, {"msg", "Esa canción no tiene enlace de descarga"}}))
        << audio;
  }
  EXPECT_EQ(song_download_import(Json())["msg"], "Esa canción no tiene enlace de descarga");
  EXPECT_EQ(song_download_import(track(std::string("https://") + kHost + "/falta.ogg")),
            (Json{{"ok", false}, {"msg", "No se pudo descargar: la librería respondió 404"}}));
  // The one request is for falta.ogg; the refused addresses and the null track failed before any
  // request was sent.
  EXPECT_TRUE(server.received().size() == 1u);
  EXPECT_TRUE(fs::is_empty(folder.library));
}

TEST_F(ImportFixture, BodiesOverSixtyFourMebibytesAreCut) {
  Seam seam(server);
  // 64 × 1024 × 1024 is 67,108,864, and the body goes 4096 bytes past it. The cut body is reported
  // as a failure, not kept as a shorter song.
  server.on("GET", "/enorme.ogg", fakes::Reply{.body = std::string(67'108'864 + 4096, 'x')});
  EXPECT_EQ(song_download_import(track(std::string("https://") + kHost + "/enorme.ogg")),
            (Json{{"ok", false}, {"msg", "No se pudo descargar: respuesta cortada"}}));
}

TEST_F(ImportFixture, TestHookFolder) {
  ASSERT_TRUE(write_file_atomic(folder.root / "fake" / "cancion.mp3", wav));
  fakes::set_env("TLV_MUSICA_FAKE", path_to_utf8(folder.root / "fake"));
  Json t = track("https://nunca.ejemplo.test/x");
  // webm is not an accepted extension and 7 is not text, so the reply falls back to the name of
  // the hook file.
  t["ext"] = "webm";
  t["titulo"] = 7;
  const Json reply = song_download_import(t);
  fakes::unset_env("TLV_MUSICA_FAKE");
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["nombre"], "cancion.mp3");
  EXPECT_TRUE(server.received().empty());
}


TEST_F(ImportFixture, NamesAreCleanedAndKeepTheirExtension) {
  ASSERT_TRUE(write_file_atomic(folder.root / "fake" / "cancion.mp3", wav));
  fakes::set_env("TLV_MUSICA_FAKE", path_to_utf8(folder.root / "fake"));
  Json t = track("https://nunca.ejemplo.test/x");
  t["titulo"] = std::string(200, 'a');
  t["artista"] = "";
  Json reply = song_download_import(t);
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  // 106 letters and the four characters of .ogg make 110: the stem is shortened, so the extension
  // survives.
  EXPECT_EQ(reply["nombre"], std::string(106, 'a') + ".ogg");

  // Separators and control characters never reach a name.
  t["titulo"] = "../../\x01ma\tla\n/../";
  t["artista"] = "a\\b:c";
  reply = song_download_import(t);
  fakes::unset_env("TLV_MUSICA_FAKE");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // The title loses its slashes and control characters but keeps its dots, giving ....mala.., and
  // the artist a\b:c becomes abc.
  EXPECT_EQ(reply["nombre"], "....mala.. - abc.ogg");
  // Looks for anything beside the entries that the fixture and the test create here, which is
  // where a name with working .. steps could land.
  std::size_t outside = 0;
  for (const auto& entry : fs::directory_iterator(folder.root)) {
    outside += entry.path().filename() != "data" && entry.path().filename() != "fake" &&
               entry.path().filename() != "Descargas" && entry.path().filename() != "tono.wav";
  }
  EXPECT_EQ(outside, 0u);
}

TEST_F(ImportFixture, AHookFileOverTheSongLimitIsRefused) {
  MusicFolder::file(folder.root / "fake" / "cancion.mp3", kMaxSongBytes + 1);
  fakes::set_env("TLV_MUSICA_FAKE", path_to_utf8(folder.root / "fake"));
  const Json reply = song_download_import(track("https://nunca.ejemplo.test/x"));
  fakes::unset_env("TLV_MUSICA_FAKE");
  // music_from_folder() words this refusal the same way but ends it with a full stop, so the two
  // texts are not interchangeable.
  EXPECT_EQ(reply, (Json{{"ok", false}, {"msg", "La canción pesa más de 120 MB"}}));
  EXPECT_TRUE(fs::is_empty(folder.library));
}

TEST_F(ImportFixture, AFailedCheckRemovesOnlyWhatItWrote) {
  const std::string noise(4096, 'z');
  // The name depends on the bytes, so adding the same name and content aims at this very file. The
  // refusal must then not clean it away.
  const fs::path kept = folder.library / song_file_name("ruido.mp3", noise);
  MusicFolder::text(kept, noise);
  const Json refused = song_add("ruido.mp3", noise);
  EXPECT_EQ(refused["msg"], "No pude leer ese audio (¿está dañado o protegido?).");
  EXPECT_TRUE(fs::exists(kept));  // it was in the library before this call

  const std::string other(4096, 'y');
  EXPECT_EQ(song_add("otro.mp3", other)["ok"], false);
  EXPECT_FALSE(fs::exists(folder.library / song_file_name("otro.mp3", other)));
  EXPECT_FALSE(
      fs::exists(song_sidecar_path(folder.library / song_file_name("otro.mp3", other), "nombre")));
}

}  // namespace
}  // namespace tlv::music
