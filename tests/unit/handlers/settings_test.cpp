#include "base/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.h"
#include "handlers/handlers.h"
#include "temp_install.h"

namespace tlv::handlers {
namespace {

using testing_support::TempInstall;

std::string stored(std::string_view section, std::string_view key) {
  return setting_get(settings_load(), section, key);
}

TEST(SettingsView, TemplateOnlyIaSection) {
  TempInstall install;
  const Json view = settings_json();
  const Json expected = Json::parse(R"({"tiene_clave":false,"clave_fin":"","modelo":"",
    "cuadros_por_segundo":"10","usar_gemini":"si","usar_cloudflare":"si","primero":"gemini",
    "cloudflare_cuenta":"","cloudflare_modelo":"","tiene_secreto":false})");
  EXPECT_EQ(view["ia"], expected);
  std::vector<std::string> sections;
  for (const auto& [name, value] : view.items()) sections.push_back(name);
  EXPECT_EQ(sections, (std::vector<std::string>{"general", "video", "ia", "ffmpeg", "musica",
                                                "youtube", "tiktok"}));
  EXPECT_EQ(view["general"]["firma"], "Quimbo");
  EXPECT_EQ(view["video"]["suavizado"], "");
}

TEST(SettingsView, SecretsNeverInTheReplyBytes) {
  TempInstall install;
  ASSERT_TRUE(setting_set("ia", "clave_gemini", "AIzaSyGEMINIsecretKEY9876"));
  ASSERT_TRUE(setting_set("ia", "cloudflare_token", "cfTOKENsecretVALUE"));
  ASSERT_TRUE(setting_set("youtube", "client_secret", "GOCSPX-youtubeSECRET"));
  ASSERT_TRUE(setting_set("tiktok", "client_secret", "tiktokSECRETvalue"));
  ASSERT_TRUE(setting_set("general", "buscar_actualizaciones", "no"));

  const Json view = settings_json();
  const std::string bytes = json_compact(view);
  for (const char* secret : {"GEMINIsecret", "AIzaSy", "cfTOKEN", "secretVALUE", "GOCSPX",
                             "youtubeSECRET", "tiktokSECRET", "buscar_actualizaciones"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(view["ia"]["tiene_clave"], true);
  EXPECT_EQ(view["ia"]["clave_fin"], "9876");
  EXPECT_EQ(view["ia"]["tiene_secreto"], true);
  EXPECT_EQ(view["youtube"]["tiene_secreto"], true);
  EXPECT_EQ(view["tiktok"]["tiene_secreto"], true);
}

TEST(SettingsView, ClaveFinCountsCharactersOfTheTrimmedKey) {
  struct Case {
    const char* stored;
    const char* end;
  };
  for (const Case& c : {Case{"abcdefgh", "efgh"}, Case{"abc", "abc"}, Case{"", ""},
                        Case{"ñandú€x", "dú€x"}, Case{"llave\u00a0\u3000", "lave"}}) {
    TempInstall install;
    ASSERT_TRUE(setting_set("ia", "clave_gemini", c.stored));
    EXPECT_EQ(settings_json()["ia"]["clave_fin"], c.end) << c.stored;
  }
}

TEST(SettingsView, UseSwitchesDefaultToSiWhenBlank) {
  TempInstall install;
  ASSERT_TRUE(setting_set("ia", "usar_gemini", "no"));
  ASSERT_TRUE(setting_set("ia", "usar_cloudflare", ""));
  const Json view = settings_json();
  EXPECT_EQ(view["ia"]["usar_gemini"], "no");
  EXPECT_EQ(view["ia"]["usar_cloudflare"], "si");
}

TEST(SettingsSave, NonTextValuesStoredCompact) {
  TempInstall install;
  const Json reply = settings_save(Json::parse(
      R"({"video":{"velocidad_lenta":0.5,"marca_animada":false,"codificador":"x264",
          "audio":null,"segundos_antes":3},
          "ia":{"modelo":["a",{"b":1}]},"otra":{"x":"y"},"general":"no es objeto"})"));
  EXPECT_EQ(reply, Json::parse(R"({"ok":true,"msg":"Ajustes guardados"})"));
  EXPECT_EQ(stored("video", "velocidad_lenta"), "0.5");
  EXPECT_EQ(stored("video", "marca_animada"), "false");
  EXPECT_EQ(stored("video", "codificador"), "x264");
  EXPECT_EQ(stored("video", "audio"), "original");  // null is skipped
  EXPECT_EQ(stored("video", "segundos_antes"), "3");
  EXPECT_EQ(stored("ia", "modelo"), R"(["a",{"b":1}])");
  EXPECT_EQ(stored("otra", "x"), "");
}

TEST(SettingsSave, EmptyTextClearsAndUnknownKeysAreIgnored) {
  TempInstall install;
  ASSERT_TRUE(setting_set("ia", "clave_gemini", "llave1234"));
  EXPECT_EQ(settings_save(Json::parse(R"({"ia":{"clave_gemini":""}})"))["ok"], true);
  EXPECT_EQ(stored("ia", "clave_gemini"), "");
  const Json reply = settings_save(Json::parse(R"({"general":{"buscar_actualizaciones":"no"}})"));
  EXPECT_EQ(reply["msg"], "Ajustes guardados");
  EXPECT_EQ(stored("general", "buscar_actualizaciones"), "si");
  EXPECT_EQ(settings_save(Json::array())["ok"], true);
}

TEST(SettingsSave, PastedGoogleClientFile) {
  struct Case {
    const char* file;
    bool ok;
  };
  const Case cases[] = {
      {R"({"installed":{"client_id":"id-inst","client_secret":"sec-inst"}})", true},
      {R"({"web":{"client_id":"id-inst","client_secret":"sec-inst"}})", true},
      {R"({"installed":"texto","web":{"client_id":"id-inst","client_secret":"sec-inst"}})", true},
      {R"({"installed":{"client_id":"id-inst"}})", false},
      {R"({"web":"texto"})", false},
      {R"({"installed":{"client_id":"id","client_secret":5}})", false},
      {R"({roto)", false},
  };
  for (const Case& c : cases) {
    TempInstall install;
    Json body = {{"youtube",
                  {{"client_id", std::string("  ") + c.file}, {"client_secret", "del-formulario"}}},
                 {"video", {{"codificador", "x264"}}}};
    const Json reply = settings_save(body);
    if (c.ok) {
      EXPECT_EQ(reply["ok"], true) << c.file;
      EXPECT_EQ(stored("youtube", "client_id"), "id-inst");
      EXPECT_EQ(stored("youtube", "client_secret"), "sec-inst");
      EXPECT_EQ(stored("video", "codificador"), "x264");
    } else {
      EXPECT_EQ(reply, (Json{{"ok", false},
                             {"msg",
                              "Ese JSON no trae client_id y client_secret (descarga el "
                              "del cliente «App de escritorio»)"}}))
          << c.file;
      EXPECT_EQ(stored("youtube", "client_secret"), "") << c.file;
      EXPECT_EQ(stored("video", "codificador"), "auto") << c.file;
    }
  }
}

// 900 KB of control bytes in one stored value: the view does not echo them
// (the template's signature shows instead).
TEST(SettingsView, AnOverlongValueIsNotEchoed) {
  TempInstall install;
  std::filesystem::create_directories(install.root / "data");
  {
    std::ofstream f(install.root / "data" / "tolvana.ini", std::ios::binary);
    f << "[general]\r\nfirma = " << std::string(900 * 1024, '\x01') << "\r\n"
      << "[ffmpeg]\r\nruta = " << std::string(5000, '\x1f') << "\r\n";
  }
  const Json view = settings_json();
  EXPECT_EQ(view["general"]["firma"], "Quimbo");
  EXPECT_EQ(view["ffmpeg"]["ruta"], "");
  EXPECT_LT(json_compact(view).size(), 4096u);
}

TEST(SettingsSave, RefusalsSayTheirReason) {
  TempInstall install;
  std::filesystem::create_directories(install.root / "data");
  const auto ini = install.root / "data" / "tolvana.ini";
  // A value far longer than any setting: the others are still written.
  const Json reply = settings_save(Json{
      {"general", {{"firma", std::string(kSettingValueMax + 1, 'f')}}},
      {"video", {{"codificador", "x264"}}},
      {"ia", {{"modelo", std::string(5000, 'm')}}}});
  EXPECT_EQ(reply, (Json{{"ok", false},
                         {"msg", "No se pudo guardar firma, modelo: el valor es demasiado largo "
                                 "(más de 4096 bytes)."}}));
  EXPECT_EQ(stored("video", "codificador"), "x264");
  EXPECT_EQ(stored("general", "firma"), "Quimbo");

  // A file too large to use: nothing is written, and the reply says why.
  {
    std::ofstream f(ini, std::ios::binary | std::ios::app);
    f << "; " << std::string(kCapSettings, 'x') << "\r\n";
  }
  const auto size = std::filesystem::file_size(ini);
  const Json big = settings_save(Json{{"video", {{"audio", "sin_audio"}}}});
  EXPECT_EQ(big, (Json{{"ok", false},
                       {"msg", "No se pudo guardar: el archivo de ajustes tolvana.ini pasa de 1 MB "
                               "y así no se puede usar; bórralo (se vuelve a crear con los "
                               "ajustes de fábrica) o quítale lo que sobra."}}));
  EXPECT_EQ(std::filesystem::file_size(ini), size);
}

TEST(SettingsSave, FailedWritesAreReportedWithTheirCount) {
  TempInstall install;
  // A folder where the settings file should be: no key can be written.
  std::filesystem::create_directories(install.root / "data" / "tolvana.ini");
  const Json reply =
      settings_save(Json::parse(R"({"video":{"codificador":"x264","audio":"sin_audio"}})"));
  EXPECT_EQ(reply["ok"], false);
  const std::string msg = reply["msg"];
  EXPECT_NE(msg.find("2 ajustes"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("Ajustes guardados"), std::string::npos);
}

}  // namespace
}  // namespace tlv::handlers
