/*
 * Checks the two sides of the settings page: the view that shows stored settings without their
 * secrets, and the save that stores a JSON body and reports what it refused. A test starts from
 * its own program folder, so stored values begin at the template's. Saves are judged twice, by the
 * reply (ok, msg and the refused fields in campos) and by loading the settings again. In most
 * refusals the rest of the body is still stored; a bad pasted client file or an oversized settings
 * file stops the whole save.
 */
#include "base/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "base/files.h"
#include "handlers/handlers.h"
#include "temp_install.h"

namespace tlv::handlers {
namespace {

using testing_support::TempInstall;

// A save's reply without the stored settings that every reply carries (the
// view is tested on its own): what the save itself answered.
Json save_reply(const Json& body) {
  Json reply = settings_save(body);
  reply.erase("ajustes");
  return reply;
}

// Loads the settings anew at each call, so a check sees what a save left behind and not what its
// reply claims. A key that is not stored reads as empty text.
std::string stored(std::string_view section, std::string_view key) {
  return setting_get(settings_load(), section, key);
}

TEST(SettingsView, TemplateOnlyIaSection) {
  TempInstall install;
  const Json view = settings_json();
  const Json expected = Json::parse(R"({"tiene_clave":false,"clave_fin":"","modelo":"",
    "cuadros_por_segundo":"10","usar_gemini":"si","usar_cloudflare":"si","primero":"gemini",
    "cloudflare_cuenta":"","cloudflare_modelo":"","tiene_secreto":false})");
  // The whole section is compared, so a raw key or token added to it by mistake would fail here.
  EXPECT_EQ(view["ia"], expected);
  std::vector<std::string> sections;
  for (const auto& [name, value] : view.items()) sections.push_back(name);
  // This order is not alphabetical: the view has to keep the order in which its sections are
  // added.
  EXPECT_EQ(sections, (std::vector<std::string>{"general", "video", "ia", "ffmpeg", "musica",
                                                "youtube", "tiktok", "sello", "sellos"}));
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
  // Fragments are searched for, so a secret shown in part is caught too. The ending 9876 is absent
  // from the list because the view shows the last four characters on purpose. The last entry is no
  // secret but a setting's name, which the view leaves out.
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

// The ending is four characters, not four bytes: "ñandú€x" gives "dú€x", where four bytes would
// give just "€x". A shorter key is shown whole. Trimming covers the no-break space and the
// ideographic space, so "llave" followed by both gives "lave".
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

// A blank switch is shown as "si", so turning a service off takes an explicit "no".
TEST(SettingsView, UseSwitchesDefaultToSiWhenBlank) {
  TempInstall install;
  ASSERT_TRUE(setting_set("ia", "usar_gemini", "no"));
  ASSERT_TRUE(setting_set("ia", "usar_cloudflare", ""));
  const Json view = settings_json();
  EXPECT_EQ(view["ia"]["usar_gemini"], "no");
  EXPECT_EQ(view["ia"]["usar_cloudflare"], "si");
}

// Numbers and switches are stored in their compact form where the setting
// takes them; a list, an object, a word that is none of a choice setting's
// choices, a section or key that is not a setting are each refused by name
// and field, and the rest of the save is kept.
TEST(SettingsSave, ValuesAndMembersThatAreNoSettingAreRefusedByName) {
  TempInstall install;
  const Json reply = save_reply(Json::parse(
      R"({"video":{"velocidad_lenta":0.5,"marca_animada":false,"codificador":"x264",
          "audio":null,"segundos_antes":3},
          "ia":{"modelo":["a",{"b":1}]},"otra":{"x":"y"},"general":"no es objeto"})"));
  // One refused part makes ok false even though other values were stored, so a caller has to read
  // campos to learn what was left out.
  EXPECT_EQ(reply["ok"], false);
  // Refused sections come first and refused keys after them, whatever their order in the body. The
  // reasons are joined with "; " into one sentence.
  EXPECT_EQ(reply["msg"],
            "No se pudo guardar «otra»: no es una sección de los ajustes; «general»: debe ser un "
            "objeto {clave: valor}; «Marca «TOLVANA» animada»: debe ser «si» o «no»; «Modelo de "
            "Gemini»: debe ser un texto, un número o sí/no, no una lista ni un objeto.");
  // A refused section is listed by its name alone, a refused key as section.key.
  EXPECT_EQ(reply["campos"],
            Json::parse(R"(["otra","general","video.marca_animada","ia.modelo"])"));
  EXPECT_EQ(stored("video", "velocidad_lenta"), "0.5");
  // JSON false is not turned into "no": the choice setting refuses it and keeps its template
  // value.
  EXPECT_EQ(stored("video", "marca_animada"), "si");
  EXPECT_EQ(stored("video", "codificador"), "x264");
  EXPECT_EQ(stored("video", "audio"), "original");  // null is no change
  EXPECT_EQ(stored("video", "segundos_antes"), "3");
  EXPECT_EQ(stored("ia", "modelo"), "");
  EXPECT_EQ(stored("otra", "x"), "");
}

TEST(SettingsSave, EmptyTextClearsAndUnknownKeysAreRefused) {
  TempInstall install;
  ASSERT_TRUE(setting_set("ia", "clave_gemini", "llave1234"));
  // Empty text is a real value that erases the stored key, unlike null, which leaves a setting as
  // it was.
  EXPECT_EQ(save_reply(Json::parse(R"({"ia":{"clave_gemini":""}})"))["ok"], true);
  EXPECT_EQ(stored("ia", "clave_gemini"), "");
  const Json reply = save_reply(
      Json::parse(R"({"general":{"buscar_actualizaciones":"no","firmas":"x","firma":"Nueva"}})"));
  // The first key is a real setting changed elsewhere, so its message says where; the second is
  // one letter away from "firma" and gets the plain refusal. The valid "firma" beside them is
  // still stored.
  EXPECT_EQ(reply["msg"],
            "No se pudo guardar «general.buscar_actualizaciones»: se cambia en Ayuda, con «Buscar "
            "actualizaciones al abrir la app»; «general.firmas»: no es un ajuste que se pueda "
            "guardar aquí.");
  EXPECT_EQ(reply["campos"], Json::parse(R"(["general.buscar_actualizaciones","general.firmas"])"));
  EXPECT_EQ(stored("general", "buscar_actualizaciones"), "si");
  EXPECT_EQ(stored("general", "firma"), "Nueva");
  // A body that is not an object is refused as a whole.
  EXPECT_EQ(save_reply(Json::array())["ok"], false);
  // A name of any length is shown short.
  const Json long_name = save_reply(Json{{std::string(5000, 's'), {{"k", "v"}}}});
  // The name is cut to 60 characters plus an ellipsis, so the message does not grow with what was
  // sent.
  EXPECT_EQ(long_name["msg"], "No se pudo guardar «" + std::string(60, 's') +
                                  "…»: no es una sección de los ajustes.");
  // An empty body has nothing to refuse and counts as a success, and the reply then carries no
  // campos.
  EXPECT_EQ(save_reply(Json::object()), (Json{{"ok", true}, {"msg", "Ajustes guardados"}}));
}

// Every choice setting takes each of its choices and nothing else: other
// words, the right word in capitals or with blanks, an empty text, and
// random words.
TEST(SettingsSave, ChoiceSettingsTakeOnlyTheirChoices) {
  struct Case {
    const char* section;
    const char* key;
    std::vector<std::string> choices;
  };
  const Case cases[] = {
      {"video", "formato_vertical", {"recorte", "difuminado"}},
      {"video", "cuadros_lentos", {"ia", "optico", "mezcla", "no"}},
      {"video", "marca_animada", {"si", "no"}},
      {"video", "audio", {"original", "sin_audio"}},
      {"video", "audio_lento", {"grave", "normal"}},
      {"video", "codificador", {"auto", "nvenc", "x264"}},
      {"ia", "usar_gemini", {"si", "no"}},
      {"ia", "usar_cloudflare", {"si", "no"}},
      {"ia", "primero", {"gemini", "cloudflare"}},
  };
  TempInstall install;
  // The fixed seed makes a failure repeatable: the same standard library draws the same words on
  // each run.
  std::mt19937 random(17122026);
  // The standard does not allow char as this distribution's type, so letters are drawn as int and
  // cast back below.
  std::uniform_int_distribution<int> letter('a', 'z');
  for (const Case& c : cases) {
    const std::string field = std::string(c.section) + "." + c.key;
    for (const std::string& choice : c.choices) {
      const Json reply = save_reply(Json{{c.section, {{c.key, choice}}}});
      EXPECT_EQ(reply["ok"], true) << field << " " << choice;
      EXPECT_EQ(stored(c.section, c.key), choice);
    }
    // The loop above leaves the last choice stored, for example "sin_audio" for video.audio. Each
    // refused word below must leave that value in place.
    const std::string kept = stored(c.section, c.key);
    // Blanks and quotes around a valid choice are not stripped before the comparison, so these
    // count as other words.
    std::vector<std::string> wrong = {"", "cualquiera", " " + c.choices[0], c.choices[0] + " ",
                                      "\"" + c.choices[0] + "\""};
    std::string upper = c.choices[0];
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    wrong.push_back(upper);
    for (int n = 0; n < 20; ++n) {
      // Lengths run from 1 to 8 and start over: n = 0 gives 1 letter, n = 7 gives 8, n = 8 gives 1
      // again.
      std::string word(1 + n % 8, 'a');
      for (char& ch : word) ch = static_cast<char>(letter(random));
      // A short random word can turn out to be a valid choice, such as "no", and would then be
      // accepted, so it is dropped.
      if (std::find(c.choices.begin(), c.choices.end(), word) == c.choices.end()) {
        wrong.push_back(word);
      }
    }
    for (const std::string& word : wrong) {
      const Json reply = save_reply(Json{{c.section, {{c.key, word}}}});
      EXPECT_EQ(reply["ok"], false) << field << " " << word;
      EXPECT_EQ(reply["campos"], Json::array({field})) << word;
      const std::string msg = reply["msg"];
      // The message lists the accepted words starting with the first choice, so it is enough to
      // look for that one.
      EXPECT_NE(msg.find("debe ser «" + c.choices[0] + "»"), std::string::npos) << msg;
      EXPECT_EQ(stored(c.section, c.key), kept) << word;
    }
  }
}

// A folder or program path is a whole path or empty; a relative one is
// refused by its field's label.
#ifdef _WIN32
// A network share and a device path are whole paths; a path from the
// current drive or relative to a drive's current folder is not.
constexpr const char* kRelativePaths[] = {"Mis exportaciones", "herramientas/ffmpeg", "./x",
                                          "../x", "~/x", "C:videos", "\\videos", "/videos"};
// The test below takes these by index 0 to 2, so both platforms' lists need at least three
// entries, and a fourth would go unused.
constexpr const char* kNetworkPaths[] = {"\\\\servidor\\comp\\videos",
                                         "//servidor/comp/videos", "\\\\?\\C:\\videos"};
#else
// The drive and backslash forms are left out here, and so is "/videos", which is a whole path
// where paths start at "/".
constexpr const char* kRelativePaths[] = {"Mis exportaciones", "herramientas/ffmpeg", "./x",
                                          "../x", "~/x"};
constexpr const char* kNetworkPaths[] = {"/mnt/servidor/comp/videos", "//servidor/comp/videos",
                                         "/media/videos"};
#endif
TEST(SettingsSave, PathSettingsMustBeWholePaths) {
  TempInstall install;
  // This folder is not created, and saving its path still succeeds: the form of the path is
  // checked, not whether it exists.
  const std::string whole = path_to_utf8(install.root / "Mis videos");
  struct Case {
    const char* section;
    const char* key;
    const char* label;
  };
  for (const Case& c : {Case{"general", "carpeta_salida", "Carpeta de los videos"},
                        Case{"general", "mirvo", "Carpeta de Mirvo"},
                        Case{"ffmpeg", "ruta", "Ruta de ffmpeg.exe"}}) {
    // The relative paths go first, while the setting is still empty, so the check for "" proves
    // that none of them was stored.
    for (const char* relative : kRelativePaths) {
      const Json reply = save_reply(Json{{c.section, {{c.key, relative}}}});
      EXPECT_EQ(reply["ok"], false) << relative;
      EXPECT_EQ(reply["msg"], std::string("No se pudo guardar «") + c.label +
                                  "»: debe ser una ruta completa, desde la unidad (como "
                                  "C:\\Users\\tu_usuario\\Videos), no una relativa.");
      EXPECT_EQ(reply["campos"], Json::array({std::string(c.section) + "." + c.key}));
      EXPECT_EQ(stored(c.section, c.key), "");
    }
    // Accepted paths are stored exactly as sent, with their slashes and prefixes unchanged.
    for (const std::string& path : {whole, std::string(kNetworkPaths[0]),
                                    std::string(kNetworkPaths[1]), std::string(kNetworkPaths[2])}) {
      EXPECT_EQ(save_reply(Json{{c.section, {{c.key, path}}}})["ok"], true) << path;
      EXPECT_EQ(stored(c.section, c.key), path);
    }
    // Empty text is accepted although it is no whole path, since it is how the setting is cleared.
    EXPECT_EQ(save_reply(Json{{c.section, {{c.key, ""}}}})["ok"], true);
    EXPECT_EQ(stored(c.section, c.key), "");
  }
}

// Line breaks are no longer dropped, nor a leading ";" read back empty.
TEST(SettingsSave, TextsAreStoredAsSentOrRefusedWithTheirLabel) {
  TempInstall install;
  const Json broken = save_reply(Json{{"general", {{"firma", "Quimbo\nTV"}}}});
  // The whole reply is compared, so the field has to be named by its label in msg and by
  // section.key in campos.
  EXPECT_EQ(broken, (Json{{"ok", false},
                          {"msg",
                           "No se pudo guardar «Firma en el video»: tiene saltos de línea, "
                           "y un ajuste se guarda en una sola línea."},
                          {"campos", Json::array({"general.firma"})}}));
  EXPECT_EQ(stored("general", "firma"), "Quimbo");
  // In an ini file ";" starts a comment and blanks around a value are usually trimmed, so these
  // texts would be lost or changed if written bare. Both the stored value and the view must give
  // them back exactly.
  for (const char* firma : {";)", "; gg", ";", " Quimbo "}) {
    EXPECT_EQ(save_reply(Json{{"general", {{"firma", firma}}}})["ok"], true) << firma;
    EXPECT_EQ(stored("general", "firma"), firma);
    EXPECT_EQ(settings_json()["general"]["firma"], firma);
  }
}

// The client_id field also accepts the whole JSON file pasted in. The pair is read from
// "installed" or "web"; when "installed" is not an object, "web" is used. Both values must be
// present and be text, so a numeric client_secret is refused.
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
    // The leading blanks check that the pasted JSON is recognised after spaces. The form's own
    // client_secret is sent as well and has to lose to the one in the file.
    Json body = {{"youtube",
                  {{"client_id", std::string("  ") + c.file}, {"client_secret", "del-formulario"}}},
                 {"video", {{"codificador", "x264"}}}};
    const Json reply = save_reply(body);
    if (c.ok) {
      EXPECT_EQ(reply["ok"], true) << c.file;
      EXPECT_EQ(stored("youtube", "client_id"), "id-inst");
      EXPECT_EQ(stored("youtube", "client_secret"), "sec-inst");
      EXPECT_EQ(stored("video", "codificador"), "x264");
    } else {
      EXPECT_EQ(reply, (Json{{"ok", false},
                             {"msg",
                              "Ese JSON no trae client_id y client_secret (descarga el "
                              "del cliente «App de escritorio»)"},
                             {"campos", Json::array({"youtube.client_id"})}}))
          << c.file;
      EXPECT_EQ(stored("youtube", "client_secret"), "") << c.file;
      // Nothing from this body is stored, not even the valid codificador, unlike other refusals,
      // where the rest of the save is kept.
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
    // Written straight to disk because a save refuses values this long. The inner block closes the
    // stream, so the bytes are in the file before the view reads it.
    std::ofstream f(install.root / "data" / "tolvana.ini", std::ios::binary);
    f << "[general]\r\nfirma = " << std::string(900 * 1024, '\x01') << "\r\n"
      << "[ffmpeg]\r\nruta = " << std::string(5000, '\x1f') << "\r\n";
  }
  const Json view = settings_json();
  EXPECT_EQ(view["general"]["firma"], "Quimbo");
  EXPECT_EQ(view["ffmpeg"]["ruta"], "");
  // Bounds the whole reply, so the long values cannot slip in under another key either.
  EXPECT_LT(json_compact(view).size(), 4096u);
}

TEST(SettingsSave, RefusalsSayTheirReason) {
  TempInstall install;
  std::filesystem::create_directories(install.root / "data");
  const auto ini = install.root / "data" / "tolvana.ini";
  // A value far longer than any setting: the others are still written.
  const Json reply = save_reply(Json{
      {"general", {{"firma", std::string(kSettingValueMax + 1, 'f')}}},
      {"video", {{"codificador", "x264"}}},
      {"ia", {{"modelo", std::string(5000, 'm')}}}});
  // Fields refused for the same reason share one sentence, with their labels listed before it. The
  // signature is a single byte over the limit, which pins the limit itself.
  EXPECT_EQ(reply, (Json{{"ok", false},
                         {"msg",
                          "No se pudo guardar «Firma en el video», «Modelo de Gemini»: el "
                          "valor es demasiado largo (más de 4096 bytes)."},
                         {"campos", Json::array({"general.firma", "ia.modelo"})}}));
  EXPECT_EQ(stored("video", "codificador"), "x264");
  EXPECT_EQ(stored("general", "firma"), "Quimbo");

  // A file too large to use: nothing is written, and the reply says why.
  {
    // Appended after the saves above, so the file still holds valid settings. The padding is one
    // comment line of kCapSettings bytes plus its marker and line end: the size alone makes the
    // file unusable.
    std::ofstream f(ini, std::ios::binary | std::ios::app);
    f << "; " << std::string(kCapSettings, 'x') << "\r\n";
  }
  const auto size = std::filesystem::file_size(ini);
  const Json big = save_reply(Json{{"video", {{"audio", "sin_audio"}}}});
  // There is no campos here, because the fault lies in the file and not in a field.
  EXPECT_EQ(big, (Json{{"ok", false},
                       {"msg", "No se pudo guardar: el archivo de ajustes tolvana.ini pasa de 1 MB "
                               "y así no se puede usar; bórralo (se vuelve a crear con los "
                               "ajustes de fábrica) o quítale lo que sobra."}}));
  // An unchanged size shows that the save neither added its value nor cut the file down.
  EXPECT_EQ(std::filesystem::file_size(ini), size);
}

// A refusal names each field as the settings page labels it: the label in
// the reply is the one the page's form gives that section and key.
TEST(SettingsSave, RefusalsNameFieldsByThePagesLabels) {
  TempInstall install;
  const std::string_view page = assets::asset_bytes(assets::Asset::Page);
  // With these fixed texts at both ends of the message, what remains between them is the label.
  const std::string start = "No se pudo guardar «";
  const std::string end = "»: debe ser un texto, un número o sí/no, no una lista ni un objeto.";
  const Json view = settings_json();
  int named = 0;
  const Json fields = Json::parse(R"({
        "general": ["carpeta_salida", "mirvo", "firma"],
        "video": ["formato_vertical", "velocidad_lenta", "cuadros_lentos", "marca_animada",
                  "audio", "audio_lento", "codificador", "segundos_antes", "segundos_despues"],
        "ia": ["clave_gemini", "modelo", "cuadros_por_segundo", "usar_gemini", "usar_cloudflare",
               "primero", "cloudflare_cuenta", "cloudflare_token", "cloudflare_modelo"],
        "ffmpeg": ["ruta"], "musica": ["jamendo_client_id"],
        "youtube": ["client_id", "client_secret"], "tiktok": ["client_key", "client_secret"]})");
  for (const auto& [section, keys] : fields.items()) {
    for (const std::string key : keys) {
      // A list is refused for each of these keys with the same wording, so one kind of bad value
      // draws out every label without storing anything.
      const Json reply = save_reply(Json{{section, {{key, Json::array({1})}}}});
      const std::string msg = reply["msg"];
      ASSERT_TRUE(msg.starts_with(start) && msg.ends_with(end)) << msg;
      // Takes what lies between the two fixed texts; for video.audio that is "Audio".
      const std::string label = msg.substr(start.size(), msg.size() - start.size() - end.size());
      // This is how the page's form writes a field: section, key and label, quoted and separated
      // by a comma and a blank. Changing that layout in the page breaks this search even if the
      // labels still agree.
      const std::string row = "\"" + section + "\", \"" + key + "\", \"" + label + "\"";
      EXPECT_NE(page.find(row), std::string_view::npos) << row;
      ++named;
    }
  }
  EXPECT_EQ(named, 27);  // every accepted key but [video] suavizado, which has no field
  // The view is the same as before the loop, so the 27 refused saves changed nothing it shows.
  EXPECT_EQ(settings_json(), view);
}

// A write that fails names each field by its label and the cause, never
// the system's words nor a lock that is not there.
TEST(SettingsSave, FailedWritesNameTheirFieldsAndTheCause) {
  TempInstall install;
  // A folder where the settings file should be: no key can be written.
  std::filesystem::create_directories(install.root / "data" / "tolvana.ini");
  const Json reply =
      save_reply(Json::parse(R"({"video":{"codificador":"x264","audio":"sin_audio"}})"));
  // Both keys fail for one cause and share a sentence. Audio is named first although the body
  // sends codificador first, so the order does not follow the body.
  EXPECT_EQ(reply, (Json{{"ok", false},
                         {"msg",
                          "No se pudo guardar «Audio», «Codificador»: no se pudo leer el "
                          "archivo de ajustes " +
                              path_to_utf8(install.root / "data" / "tolvana.ini") + "."},
                         {"campos", Json::array({"video.audio", "video.codificador"})}}));
}

// A stamp that is given but cannot be compared (not text, or in a "desde"
// or section that is not an object) refuses its key by its label; keys with
// a text stamp or none are saved beside it.
TEST(SettingsSave, AStampThatIsNotTextRefusesItsKey) {
  TempInstall install;
  const char* const stamps[] = {"null", "7", "{}", "[]"};
  for (const char* stamp : stamps) {
    // Read again in each round because the settings change between rounds, and the stamp sent
    // below has to belong to the value stored now.
    const Json view = settings_json();
    Json body = Json::parse(R"({"general":{"firma":"Otra"},"video":{"codificador":"x264","audio":"sin_audio"}})");
    // Indexing creates "desde" and its section on the way. The three keys then cover the three
    // cases: firma has a stamp that is not text, codificador a current one, and audio none.
    body["desde"]["general"]["firma"] = Json::parse(stamp);
    body["desde"]["video"]["codificador"] = view["sellos"]["video"]["codificador"];
    const Json reply = save_reply(body);
    EXPECT_EQ(reply, (Json{{"ok", false},
                           {"msg",
                            "No se pudo guardar «Firma en el video»: la versión de la que partió el cambio "
                            "(«desde») no es texto; vuelve a abrir los ajustes."},
                           {"campos", Json::array({"general.firma"})}}))
        << stamp;
    EXPECT_EQ(stored("general", "firma"), "Quimbo");
    EXPECT_EQ(stored("video", "codificador"), "x264");
    EXPECT_EQ(stored("video", "audio"), "sin_audio");
    // Puts the template values back, so the next round proves that its own save wrote them.
    ASSERT_TRUE(setting_set("video", "codificador", "auto"));
    ASSERT_TRUE(setting_set("video", "audio", "original"));
  }
  // A "desde" or section that is not an object: every key it would stamp.
  for (const char* desde : {"null", "5", R"({"general":null})"}) {
    Json body = Json::parse(R"({"general":{"firma":"Otra"}})");
    body["desde"] = Json::parse(desde);
    const Json reply = save_reply(body);
    // The default is true, so a reply with no ok at all fails the check as well.
    EXPECT_EQ(reply.value("ok", true), false) << desde;
    EXPECT_EQ(reply["campos"], Json::array({"general.firma"})) << desde;
    EXPECT_EQ(stored("general", "firma"), "Quimbo");
  }
}

}  // namespace
}  // namespace tlv::handlers
