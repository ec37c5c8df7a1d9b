/*
 * Checks the parts of the AI code that turn one value into another, without a server: settings
 * into providers, reply text into JSON, error replies into messages for the user, and kills into
 * frame times and prompt text. Most tests walk a table of inputs with the exact result expected,
 * and print the input or a label when a row fails. The user texts are compared word for word, so
 * rewording one in the program means changing its row here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ai/ai.h"

namespace {

using namespace tlv;
using namespace tlv::ai;

// Reduces the connections to their names, so one comparison covers both which providers are
// present and their order.
std::vector<std::string> kinds(const std::vector<AiProvider>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.emplace_back(provider_name(p));
  return out;
}

// A provider is listed when its switch is on and its credentials are not blank; Cloudflare needs
// both account and token. A missing or empty switch counts as on. Gemini comes first unless
// primero, trimmed and with case ignored, is the full word cloudflare: "cloud" changes nothing.
// Naming a provider first does not add it when its credentials are absent.
TEST(Providers, FromSettingsTable) {
  struct Case {
    std::string ini;
    std::vector<std::string> kinds;
  };
  const char* both = "clave_gemini = g\ncloudflare_cuenta = c\ncloudflare_token = t\n";
  const std::vector<Case> cases = {
      {"[ia]\nusar_gemini =\nclave_gemini =   clave  \n", {"Gemini"}},
      {"[ia]\nusar_gemini = no\nclave_gemini = clave\n", {}},
      {"[ia]\nusar_gemini = SÍ\nclave_gemini = clave\n", {"Gemini"}},
      {"[ia]\nusar_gemini = True\nclave_gemini = clave\n", {"Gemini"}},
      {"[ia]\nusar_gemini = si\nclave_gemini =    \n", {}},
      {(std::string("[ia]\n") + both + "primero =  ClouDFlare  \n"), {"Cloudflare", "Gemini"}},
      {(std::string("[ia]\n") + both + "primero = cloud\n"), {"Gemini", "Cloudflare"}},
      {(std::string("[ia]\n") + both + "primero =\n"), {"Gemini", "Cloudflare"}},
      {"[ia]\ncloudflare_cuenta = c\ncloudflare_token = t\nprimero = gemini\n", {"Cloudflare"}},
      {"[ia]\ncloudflare_cuenta = c\ncloudflare_token =\n", {}},
      {"[ia]\nusar_cloudflare = nada\ncloudflare_cuenta = c\ncloudflare_token = t\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kinds(ai_providers_from(ini_parse(c.ini))), c.kinds) << c.ini;
  }
}

// Section and key names are matched without regard to case, and tabs are trimmed like spaces. A
// model holding only blanks counts as unset and takes the default.
TEST(Providers, ValuesAreTrimmedAndTheCloudflareModelDefaults) {
  auto list = ai_providers_from(ini_parse(
      "[IA]\nClave_Gemini = \t k1 \nmodelo =  gemini-x \ncloudflare_cuenta =  acc \n"
      "cloudflare_token = tok \ncloudflare_modelo =   \n"));
  // This must be an ASSERT, because the lines below index the list. std::get throws if the order
  // is not Gemini, then Cloudflare.
  ASSERT_EQ(list.size(), 2u);
  const auto& g = std::get<GeminiConnection>(list[0]);
  EXPECT_EQ(g.key, "k1");
  EXPECT_EQ(g.model, "gemini-x");
  const auto& c = std::get<CloudflareConnection>(list[1]);
  EXPECT_EQ(c.account, "acc");
  EXPECT_EQ(c.token, "tok");
  EXPECT_EQ(c.model, "@cf/meta/llama-4-scout-17b-16e-instruct");
}

TEST(Providers, Truthy) {
  // The empty text is a yes, which is what keeps a provider on when its switch is left blank. Any
  // word outside the accepted ones is a no, even "verdadero".
  for (const char* yes : {"", "1", "si", "sí", "SÍ", " Yes ", "TRUE"}) EXPECT_TRUE(setting_truthy(yes)) << yes;
  for (const char* no : {"no", "0", "false", "s", "sii", "verdadero"}) EXPECT_FALSE(setting_truthy(no)) << no;
}

TEST(JsonFromText, Table) {
  struct Case {
    std::string text;
    std::optional<std::string> json;  // compact, absent for none
  };
  // Models often wrap JSON in a code fence or in prose. The nested row shows that the cut must
  // reach the last closing brace: stopping at the first would leave {"a": {"b": 3}, which does not
  // parse. Arrays and plain texts are accepted here, so a caller that needs an object has to check
  // for it.
  const std::vector<Case> cases = {
      {"```json\n{\"a\": 1}\n```", "{\"a\":1}"},
      {"  ```\n{\"a\": 2}```  ", "{\"a\":2}"},
      {"Aquí va: {\"a\": {\"b\": 3}} ¡listo!", "{\"a\":{\"b\":3}}"},
      {"} antes { después", std::nullopt},
      {"sin llaves ni nada", std::nullopt},
      {"[1, 2, 3]", "[1,2,3]"},
      {"  \"texto\"  ", "\"texto\""},
      {"", std::nullopt},
      {"<html><body>{no es json}</body></html>", std::nullopt},
      {"{\"a\": \"\xff\xfe\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = ai_json_from_text(c.text);
    if (!c.json) {
      EXPECT_FALSE(value.has_value()) << c.text;
    } else {
      ASSERT_TRUE(value.has_value()) << c.text;
      EXPECT_EQ(value->dump(), *c.json) << c.text;
    }
  }
}

TEST(JsonFromText, ADeepBombIsRefusedWhole) {
  // The first text is valid JSON about 200,000 levels deep and the second is never closed. Both
  // must be refused by depth, since code that recurses once per level could run out of stack. The
  // accepted text further down is 101 levels deep, counting the outer object.
  const std::string bomb = std::string(200'000, '[') + std::string(200'000, ']');
  EXPECT_FALSE(ai_json_from_text("{\"a\": " + bomb + "}").has_value());
  EXPECT_FALSE(ai_json_from_text("{\"a\": " + std::string(300'000, '[') + "}").has_value());
  // Brackets inside texts do not count; ordinary nesting is read.
  const std::string deep_enough = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(ai_json_from_text("{\"a\": " + deep_enough + ", \"b\": \"" +
                                std::string(1000, '[') + "\"}")
                  .has_value());
}

TEST(Stamp, MembersAddedAtTheEndOrReplacedInPlace) {
  // The reply already has _uso, so its value changes but it stays first; _modelo and _fecha are
  // appended after "a".
  auto r = ai_reply_stamp(Json::parse(R"({"_uso": 1, "a": 2})"), "m", Json{{"t", 3}});
  ASSERT_TRUE(r);
  std::vector<std::string> keys;
  for (auto& [k, v] : r->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"_uso", "a", "_modelo", "_fecha"}));
  EXPECT_EQ((*r)["_uso"], (Json{{"t", 3}}));
  // The stamp differs on every run, so only its length is checked.
  EXPECT_EQ((*r)["_fecha"].get<std::string>().size(), 19u);
  // A null reply becomes an object holding just the three added members, while an array has no
  // place for them and is refused.
  auto from_null = ai_reply_stamp(Json(), "m", Json());
  ASSERT_TRUE(from_null);
  EXPECT_EQ(from_null->size(), 3u);
  EXPECT_FALSE(ai_reply_stamp(Json::array({1}), "m", Json()).has_value());
}

// Path names may hold letters, digits, hyphens, underscores, dots, slashes and @. Characters that
// would change the meaning of an address (?, #, :, %) are refused, as are "..", blanks, line
// breaks and accented letters.
TEST(Names, PathNamesAndHeaderValues) {
  for (const char* ok : {"gemini-3.8-flash", "@cf/meta/llama-4-scout-17b-16e-instruct", "files/abc123",
                         "a_b.c"}) {
    EXPECT_TRUE(path_name_safe(ok)) << ok;
  }
  for (const char* bad : {"", "gemini flash", "m?key=x", "m#x", "m:generate", "files/../x", "..",
                          "modelo\r\nX: y", "m%2F", "café"}) {
    EXPECT_FALSE(path_name_safe(bad)) << bad;
  }
  EXPECT_TRUE(header_value_safe("AIza-abc_123"));
  EXPECT_FALSE(header_value_safe("abc\r\nX-Otro: 1"));
  // The length is given because a plain C string would end at the zero byte and test only "a".
  EXPECT_FALSE(header_value_safe(std::string("a\0b", 3)));
  EXPECT_FALSE(header_value_safe("a\tb"));
}

TEST(GeminiTexts, ErrorTable) {
  struct Case {
    std::uint32_t status;
    std::string body;
    std::string text;
  };
  // Longer than the 300 characters of a server message that are kept, so the 418 row shows the
  // cut.
  const std::string long_message(500, 'x');
  // A 400 is blamed on the key only when its message says so, in any case of letters; 401 and 403
  // are blamed on it whatever the body. A body that is not JSON gives an empty message, which
  // leaves the text ending after the colon. In the 418 row the raw strings stop just before and
  // after the value, so the long message lands between its JSON quotes.
  const std::vector<Case> cases = {
      {400, R"({"error":{"message":"API KEY not valid. Please pass a valid API key."}})",
       "la clave de Gemini no es válida (Ajustes → IA)"},
      {400, R"({"error":{"message":"bad request"}})", "Gemini respondió 400: bad request"},
      {401, "", "la clave de Gemini no es válida o no tiene permiso (Ajustes → IA)"},
      {403, "<html>", "la clave de Gemini no es válida o no tiene permiso (Ajustes → IA)"},
      {429, "", "se acabó el límite gratis de Gemini por ahora (espera un minuto o intenta mañana)"},
      {503, "", "Gemini está saturado en este momento; intenta en unos minutos"},
      {505, "", "Gemini respondió 505: "},
      {418, R"({"error":{"message":")" + long_message + R"("}})",
       "Gemini respondió 418: " + std::string(300, 'x')},
      {404, "<html>no</html>", "Gemini respondió 404: "},
  };
  for (const Case& c : cases) EXPECT_EQ(gemini_error_text(c.status, c.body), c.text) << c.status;
}

TEST(GeminiTexts, ModelNames) {
  // The prefix is removed as often as it occurs, and a name must contain "gemini" to count.
  // displayName is no substitute for a missing name.
  EXPECT_EQ(gemini_model_name(Json::parse(R"({"name":"models/models/gemini-3-pro"})")), "gemini-3-pro");
  EXPECT_EQ(gemini_model_name(Json::parse(R"({"name":"models/embedding-001"})")), std::nullopt);
  EXPECT_EQ(gemini_model_name(Json::parse(R"({"displayName":"gemini"})")), std::nullopt);
  EXPECT_EQ(gemini_model_name(Json::parse(R"({"name":5})")), std::nullopt);
  EXPECT_EQ(gemini_model_list("").size(), 5u);
  EXPECT_EQ(gemini_model_list("").front(), "gemini-3.8-flash");
  // A model chosen by the user is the whole list: nothing is tried after it.
  EXPECT_EQ(gemini_model_list("mio"), std::vector<std::string>{"mio"});
}

TEST(CloudflareTexts, ErrorTable) {
  struct Case {
    std::uint32_t status;
    std::string message;
    std::string text;
  };
  const std::string limit =
      "se acabó lo gratis de hoy en Cloudflare (se reinicia a las 6 de la tarde, hora de México)";
  // A 404 has two meanings, told apart by the word "model" in any case; without it the account is
  // blamed, even if the message mentions a limit. The used-up allowance is recognised by status
  // 429 or by the wording of the message, as in the two rows with status 500. The 502 row has 401
  // characters and keeps 300.
  const std::vector<Case> cases = {
      {401, "x", "el token de Cloudflare no es válido o no tiene permiso de Workers AI (Ajustes → IA)"},
      {403, "", "el token de Cloudflare no es válido o no tiene permiso de Workers AI (Ajustes → IA)"},
      {404, "No such MODEL here", "ese modelo de Cloudflare no existe (Ajustes → IA → Modelo de Cloudflare)"},
      {404, "daily limit", "no se encontró tu cuenta de Cloudflare: revisa el ID de cuenta (Ajustes → IA)"},
      {429, "", limit},
      {500, "You have used up your daily free allocation of 10,000 Neurons", limit},
      {500, "Quota exceeded", limit},
      {500, "algo raro", "Cloudflare respondió 500: algo raro"},
      {502, std::string(400, 'n') + "ñ", "Cloudflare respondió 502: " + std::string(300, 'n')},
  };
  for (const Case& c : cases) {
    const std::string body = Json{{"errors", Json::array({Json{{"message", c.message}}})}}.dump();
    EXPECT_EQ(cloudflare_error_text(c.status, body), c.text) << c.status << " " << c.message;
  }
  EXPECT_EQ(cloudflare_error_text(500, "<html>"), "Cloudflare respondió 500: ");
}

TEST(CloudflareTexts, ModelNames) {
  // Entries without a text name, and entries that are not objects, are skipped one by one without
  // losing the rest.
  auto names = cloudflare_model_names(Json::parse(R"([{"name":"a"},{"name":3},{"id":"x"},"s",{"name":"b"}])"));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(cloudflare_model_names(Json()).empty());
}

}  // namespace

namespace {

using namespace tlv;
using namespace tlv::ai;

// The default source "mrv" is the one that kill_marks_for_ai keeps; "ia" kills are left out of the
// prompt's marks.
clips::KillRecord kill_at(double t, std::string fuente = "mrv") {
  clips::KillRecord k;
  k.segundo = t;
  k.fuente = std::move(fuente);
  return k;
}

std::vector<clips::KillRecord> kills_at(std::initializer_list<double> times) {
  std::vector<clips::KillRecord> out;
  for (double t : times) out.push_back(kill_at(t));
  return out;
}

void expect_times(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  // ASSERT leaves only this helper, not the calling test, but it stops the loop from reading past
  // the shorter list. The tolerance is needed because 10 - 1.4 is not exactly 8.6 in binary.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << what << " #" << i;
}

TEST(FrameTimes, Table) {
  // With one or two kills, each gives frames at -1.4, -0.8, -0.3 and +0.15 s: a kill at 10 gives
  // 8.6, 9.2, 9.7 and 10.15.
  expect_times(cloudflare_frame_times(kills_at({10.0}), 30), {8.6, 9.2, 9.7, 10.15}, "one kill");
  // Times before the start become 0 and equal times are merged. The kills at 0.5 and 0.6 give 0,
  // 0, 0.2, 0.65 and 0, 0, 0.3, 0.75, which leaves five frames.
  expect_times(cloudflare_frame_times(kills_at({0.5, 0.6}), 30), {0, 0.2, 0.3, 0.65, 0.75},
               "two close kills");
  // With five kills each gets only two frames, at -0.5 and +0.1 s, so the total stays at eight and
  // the kill at 10 gets none.
  expect_times(cloudflare_frame_times(kills_at({2, 4, 6, 8, 10}), 30),
               {1.5, 2.1, 3.5, 4.1, 5.5, 6.1, 7.5, 8.1}, "five kills use the first four");
  // Without kills the clip is cut into eight equal slices and the middle of each is taken: 16 s
  // gives slices of 2 s.
  expect_times(cloudflare_frame_times({}, 16), {1, 3, 5, 7, 9, 11, 13, 15}, "no kills");
  // The last frame would fall at 30.05, past the end, so it is held 0.05 s before it.
  expect_times(cloudflare_frame_times(kills_at({29.9}), 30), {28.5, 29.1, 29.6, 29.95},
               "end of clip");
  expect_times(cloudflare_frame_times(kills_at({5}), 0), {0}, "no duration");
  // Kills in stored order steer the times, whatever their source.
  std::vector<clips::KillRecord> mixed = {kill_at(20, "ia"), kill_at(3, "mrv")};
  expect_times(cloudflare_frame_times(mixed, 30),
               {1.6, 2.2, 2.7, 3.15, 18.6, 19.2, 19.7, 20.15}, "mixed sources");
  EXPECT_EQ(cloudflare_frame_times(kills_at({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 30).size(), 8u);
}

TEST(Fps, Table) {
  // The rate is cut to a whole number, not rounded, and kept between 1 and 10: 2.7 gives 2.
  EXPECT_EQ(gemini_fps(25), 10u);
  EXPECT_EQ(gemini_fps(0.5), 1u);
  EXPECT_EQ(gemini_fps(2.7), 2u);
  EXPECT_EQ(gemini_fps(10), 10u);
  // A decimal comma is understood; if the value were rejected, the default of 10 would be returned
  // instead.
  EXPECT_EQ(gemini_fps(setting_f64(ini_parse("[ia]\ncuadros_por_segundo = 2,7\n"), "ia",
                                   "cuadros_por_segundo", 10)),
            2u);
}

TEST(Base64, Table) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  // Three bytes need no padding. FF FE 00 splits into the 6-bit values 63, 63, 56 and 0, which are
  // "/", "/", "4" and "A". The explicit length keeps the final zero byte.
  EXPECT_EQ(base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(Prompt, PiecesAndLines) {
  clips::ClipRecord clip;
  // Only the first kill may appear in the marks, as the second comes from "ia". The quotes in the
  // enemy's name must be escaped, or they would end the JSON text early.
  clip.kills = {kill_at(2.6), kill_at(3.0, "ia")};
  clip.kills[0].enemigo = "xX\"Rival\"";
  clip.kills[0].medallas = {"HEADSHOT"};
  const std::string without = clip_analysis_prompt(clip, std::nullopt);
  // Isolates the line between the first and second line breaks, so a failure shows that line and
  // not the whole prompt.
  const std::size_t second_line = without.find('\n') + 1;
  EXPECT_EQ(without.substr(second_line, without.find('\n', second_line) - second_line),
            "El video es la vista en primera persona del jugador. Mirvo ya detectó estas bajas "
            "(segundo en que aparece la tarjeta ELIMINATED, los disparos que la causan van justo "
            "antes): [{\"segundo\":2.6,\"enemigo\":\"xX\\\"Rival\\\"\",\"medallas\":[\"HEADSHOT\"]}]");
  EXPECT_EQ(std::count(without.begin(), without.end(), '\n'), 23);
  EXPECT_TRUE(without.starts_with("Eres editor de videos de Call of Duty: Warzone para TikTok"));
  EXPECT_TRUE(without.ends_with("\n \"portada\": 4.6\n}"));
  EXPECT_NE(without.find("«importancia» 1–5"), std::string::npos);
  EXPECT_NE(without.find(" \"titulo\": \"…\","), std::string::npos);

  clips::ClipRecord plain;
  // Printed with one decimal, so 2.04 appears as 2.0.
  plain.killcam = 2.04;
  const std::string with = clip_analysis_prompt(plain, std::string("Tolvanero"));
  EXPECT_NE(with.find("del jugador. El jugador se llama «Tolvanero». No hay marcas: encuentra tú "
                      "las bajas (tarjeta ELIMINATED abajo al centro, calavera arriba a la "
                      "derecha que sube, killfeed). En el segundo 2.0 empieza una killcam (vista "
                      "del enemigo): ignórala, no es del jugador.\n"),
            std::string::npos)
      << with;
}

TEST(Marks, OnlyRecorderKills) {
  // JSON has no NaN, so that second is written as null, as is a missing enemy; the mark itself is
  // kept.
  std::vector<clips::KillRecord> kills = {kill_at(1, "ia"), kill_at(std::nan(""), "mrv")};
  auto marks = kill_marks_for_ai(kills);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].dump(), R"({"segundo":null,"enemigo":null,"medallas":[]})");
}

}  // namespace
