// The free-music search against fake Openverse and Jamendo services over TLS
// on 127.0.0.1 (reached under their real names through the test seam), and
// against the answer files of the search's own test hook.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/clock.h"
#include "fake_ai.h"
#include "fake_server.h"
#include "music/internal.h"
#include "support/program_folder.h"

namespace tlv::music {
namespace {

namespace fs = std::filesystem;
using fakes::Reply;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;

// Each host name is used twice: as the name the fake server answers for over TLS, and as the key
// that leads requests to that server.
constexpr const char* kOpenverseHost = "api.openverse.org";
constexpr const char* kJamendoHost = "api.jamendo.com";
constexpr const char* kOpenversePath = "/v1/audio/";
constexpr const char* kJamendoPath = "/v3.0/tracks/";
const std::string kJamendoLate =
    "Jamendo tardó demasiado: te muestro lo que llegó (busca otra vez en un momento).";
const std::string kKeyNotice =
    "Con tu clave gratis de Jamendo (Ajustes → Música gratis) salen más canciones.";
const std::string kNothing =
    "No encontré canciones con eso. Prueba con otras palabras (por ejemplo «rock», "
    "«electrónica épica»).";

Reply json_reply(const Json& body, std::chrono::milliseconds delay = 0ms) {
  return Reply{.headers = {{"Content-Type", "application/json"}}, .body = body.dump(),
               .delay = delay};
}

// Durations are milliseconds here and seconds in jamendo_item, as the two services send them. The
// parameter is a Json so that a test can also pass null.
Json openverse_item(const std::string& title, const std::string& creator, Json duration_ms,
                    const std::string& license = "cc0") {
  return Json{{"id", title},          {"title", title},     {"creator", creator},
              {"url", "https://cdn.openverse.test/" + title + ".mp3"},
              {"duration", duration_ms}, {"license", license}};
}

// The default licence address is a "by" one, which ranks as credito, while openverse_item defaults
// to cc0, which ranks as libre. Tests that mix both sources get their order from this.
Json jamendo_item(const std::string& name, const std::string& artist, Json duration_s,
                  const std::string& ccurl = "https://creativecommons.org/licenses/by/3.0/") {
  return Json{{"id", name},
              {"name", name},
              {"artist_name", artist},
              {"duration", duration_s},
              {"audiodownload", "https://dl.jamendo.test/" + name + ".mp3"},
              {"license_ccurl", ccurl}};
}

Json results(std::vector<Json> items) { return Json{{"results", std::move(items)}}; }

// Keeps the order of the reply, so comparing with a list checks the ranking as well as the
// content.
Strings titles(const Json& reply) {
  Strings out;
  for (const Json& t : reply["resultados"]) out.push_back(t["titulo"]);
  return out;
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    // The search cache outlives the fixture. Many tests ask for "rock", and without this one could
    // get the reply of an earlier test and send no request.
    music_search_cache_clear_for_tests();
    settings("");
  }
  void TearDown() override {
    // Held replies end before the servers go, so no query thread waits.
    openverse.release();
    jamendo.release();
    // Environment variables belong to the process, so they would otherwise reach the tests that
    // follow, even after a failed check.
    fakes::unset_env("TLV_MUSICA_FAKE");
    fakes::unset_env("TLV_MUSICA_LENTO");
  }
  // Writes the whole settings file anew, so a second call replaces both sections. The default
  // turns both AI services off, and a test that wants Gemini passes its own lines for [ia].
  void settings(const std::string& client_id, const std::string& ia = "usar_gemini = no\n"
                                                                      "usar_cloudflare = no\n") {
    test::write_bytes(folder.path() / "data" / "tolvana.ini",
                      "[musica]\njamendo_client_id = " + client_id + "\n[ia]\n" + ia);
  }
  std::string log_text() const {
    return test::read_bytes(folder.path() / "data" / "tolvana.log");
  }

  // Members are built in this order and destroyed in reverse. The hooks hold pointers to the three
  // servers, so they must come after them and go before them.
  test::ProgramFolder folder{"tlv-busqueda-"};
  fakes::FakeServer openverse{{.tls = fakes::Tls::Valid, .names = {kOpenverseHost}}};
  fakes::FakeServer jamendo{{.tls = fakes::Tls::Valid, .names = {kJamendoHost}}};
  fakes::FakeGemini gemini;
  fakes::TestHooks hooks{{{kOpenverseHost, &openverse},
                          {kJamendoHost, &jamendo},
                          {fakes::kGeminiHost, &gemini.server}}};
};

TEST_F(Search, RepliesAndRequestsOfBothSources) {
  // The blanks around the client id must not reach the request: the address below carries plain
  // "mi-id".
  settings("  mi-id  ");
  openverse.on("GET", kOpenversePath, json_reply(results({openverse_item("Lluvia", "Ana", 60000)})));
  jamendo.on("GET", kJamendoPath,
             json_reply(results({jamendo_item("Trueno", "Beto", 90)}), 300ms));
  const Json reply = music_search("  Rock pesado rápido sin voz ", false);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["pedido"], "Rock pesado rápido sin voz");
  // "sin voz" leaves the query words and comes back as vocalinstrumental=instrumental in the
  // Jamendo address. The other words are translated: "pesado" with "rock" gives "heavy rock",
  // "rápido" gives "fast".
  EXPECT_EQ(reply["busqueda"], "heavy rock fast");
  EXPECT_EQ(reply["genero"], "Rock pesado rápido sin voz");
  EXPECT_EQ(titles(reply), (Strings{"Lluvia", "Trueno"}));
  EXPECT_EQ(reply["avisos"], Json::array());
  EXPECT_EQ(reply["jamendo"], true);
  std::vector<std::string> keys;
  // Collects the keys in the order of the reply, so the comparison below fixes their order and
  // would also catch an extra one.
  for (const auto& [key, value] : reply.items()) keys.push_back(key);
  EXPECT_EQ(reply["sin_conexion"], false);
  EXPECT_EQ(keys, (Strings{"ok", "pedido", "busqueda", "genero", "resultados", "avisos", "jamendo",
                           "sin_conexion"}));

  ASSERT_EQ(openverse.received().size(), 1u);
  EXPECT_EQ(openverse.received()[0].target,
            "/v1/audio/?q=heavy+rock+fast&category=music&page_size=20&mature=false");
  EXPECT_EQ(openverse.received()[0].header("Accept"), "application/json");
  ASSERT_EQ(jamendo.received().size(), 1u);
  EXPECT_EQ(jamendo.received()[0].target,
            "/v3.0/tracks/?client_id=mi-id&format=json&limit=20&include=musicinfo"
            "&audiodlformat=mp32&audioformat=mp32&search=heavy+rock+fast"
            "&vocalinstrumental=instrumental");
  // The client id rides in the address, and addresses are never logged.
  EXPECT_EQ(log_text().find("mi-id"), std::string::npos);
}

TEST_F(Search, ErrorsBecomeNoticesAndAreCached) {
  settings("id");
  openverse.on("GET", kOpenversePath, Reply{.status = 404, .body = "no"});
  // HTML under status 200 counts as a failed source too. The delay lets Openverse finish first, so
  // the expected order of the notices does not hang on a race.
  jamendo.on("GET", kJamendoPath,
             Reply{.headers = {{"Content-Type", "text/html"}}, .body = "<html>hola</html>",
                   .delay = 300ms});
  const Json reply = music_search("rock", false);
  EXPECT_EQ(reply["avisos"], (Json{"Openverse no respondió (respondió 404)",
                                   "Jamendo no respondió (respuesta rara)"}));
  EXPECT_EQ(reply["resultados"], Json::array());
  // A reply made of errors is cached like a good one: the second search returns the same object
  // and Openverse still counts one request.
  EXPECT_EQ(music_search("rock", false), reply);
  EXPECT_EQ(openverse.received().size(), 1u);
}

TEST_F(Search, AHangingSourceIsLateAfterTheShortDeadlineAndNotCached) {
  settings("id");
  openverse.on("GET", kOpenversePath, json_reply(results({openverse_item("Lluvia", "Ana", 60000)})));
  // The held reply stays open until release(), so Jamendo is neither answered nor failed while the
  // search waits.
  jamendo.on("GET", kJamendoPath, Reply{.hold = true});
  const SteadyTime start = steady_now();
  const Json reply = music_search("rock", false);
  const auto waited = steady_now() - start;
  EXPECT_EQ(titles(reply), (Strings{"Lluvia"}));
  EXPECT_EQ(reply["avisos"], (Json{kJamendoLate}));
  // Three seconds after the tracks, not the fifteen of the overall deadline.
  EXPECT_GE(waited, 2900ms);
  EXPECT_LT(waited, 14s);
  // Not cached: the same words ask again.
  jamendo.on("GET", kJamendoPath, json_reply(results({})));
  // Frees the request still held from the first search. The new answer was set before this, so the
  // second search does not hang.
  jamendo.release();
  (void)music_search("rock", false);
  // A second Openverse request shows that the reply with a late source was not kept.
  EXPECT_EQ(openverse.received().size(), 2u);
}

TEST_F(Search, OnlyOpenverseAndItNeverAnswers) {
  openverse.on("GET", kOpenversePath, Reply{.hold = true});
  // No tracks arrive, so the short wait after tracks never starts and the overall limit ends the
  // search. It is cut to 800 ms to keep the test quick.
  const Json reply = music_search_timed("", false, SearchTimes{.overall = 800ms});
  EXPECT_EQ(reply["pedido"], "");
  // An empty request is searched as the phrase seen in "genero", whose known words "épica" and
  // "intensa" give "epic intense". "pedido" still reports what was typed.
  EXPECT_EQ(reply["busqueda"], "epic intense");
  EXPECT_EQ(reply["genero"], "música épica intensa para video de videojuegos");
  EXPECT_EQ(reply["jamendo"], false);
  // A late source brings no nothing-found notice, since its answer is still unknown. The key
  // notice comes first.
  EXPECT_EQ(reply["avisos"],
            (Json{kKeyNotice,
                  "Openverse tardó demasiado: te muestro lo que llegó (busca otra vez en un "
                  "momento)."}));
  EXPECT_TRUE(jamendo.received().empty());
  openverse.release();
  openverse.on("GET", kOpenversePath, json_reply(results({})));
  // Blanks count as the same empty request, so this also shows that the late reply was not cached.
  // Openverse has now really answered with no tracks, and the nothing-found notice appears ahead
  // of the key notice.
  EXPECT_EQ(music_search("   ", false)["avisos"], (Json{kNothing, kKeyNotice}));
  EXPECT_EQ(openverse.received().size(), 2u);
}

TEST_F(Search, AnAnswerWithoutTracksKeepsTheDeadline) {
  settings("id");
  // "results" is text instead of a list. That gives no tracks, yet it is not reported as an error
  // either.
  openverse.on("GET", kOpenversePath, json_reply(Json{{"results", "nada"}}));
  jamendo.on("GET", kJamendoPath,
             json_reply(results({jamendo_item("Trueno", "Beto", 90)}), 1500ms));
  // Jamendo answers after 1500 ms. Had the empty Openverse answer started the 300 ms wait, the
  // search would have ended long before and lost "Trueno".
  const Json reply =
      music_search_timed("rock", false, SearchTimes{.overall = 10s, .after_tracks = 300ms});
  EXPECT_EQ(titles(reply), (Strings{"Trueno"}));
  EXPECT_EQ(reply["avisos"], Json::array());
}

TEST_F(Search, CacheSharesCaseAndBlanksButNotTheFlagOrTheClientId) {
  openverse.on("GET", kOpenversePath, json_reply(results({openverse_item("Lluvia", "Ana", 60000)})));
  const Json first = music_search("Rock Épico", false);
  EXPECT_EQ(music_search("  rock épico\t", false), first);  // "pedido" included
  EXPECT_EQ(openverse.received().size(), 1u);
  (void)music_search("rock épico", true);
  // Both AI services are off in the settings, so the plan is the same as before. Only the flag,
  // which is part of the cache key, can cause this second request.
  EXPECT_EQ(openverse.received().size(), 2u);
  // A client id typed in takes effect at once.
  settings("nuevo");
  jamendo.on("GET", kJamendoPath, json_reply(results({})));
  EXPECT_EQ(music_search("rock épico", false)["jamendo"], true);
  // Had the cache key left out the client id, the stored reply would have come back and Jamendo
  // would have seen no request.
  EXPECT_EQ(jamendo.received().size(), 1u);
}

TEST_F(Search, CacheEntriesLiveFifteenMinutes) {
  // With this scale 899 seconds of sleep take about 0.09 real seconds, while the clock is told to
  // follow the sleep, so that cache entries age by the time asked for.
  set_sleep_scale_for_tests(0.0001);
  set_clock_follows_sleep_for_tests(true);
  openverse.on("GET", kOpenversePath, json_reply(results({openverse_item("Lluvia", "Ana", 60000)})));
  (void)music_search("rock", false);
  sleep_for(899s);
  (void)music_search("rock", false);
  EXPECT_EQ(openverse.received().size(), 1u);
  // 899 s plus 1 s makes the 900 s of fifteen minutes, and at that age the entry is no longer
  // used. The first search after it asks again and the next one is served from the new entry,
  // hence two requests in all.
  sleep_for(1s);
  (void)music_search("rock", false);
  (void)music_search("rock", false);
  EXPECT_EQ(openverse.received().size(), 2u);
  // Both switches outlive this test and TearDown does not reset them. The checks above are
  // EXPECTs, so these lines run even when one fails.
  set_sleep_scale_for_tests(1.0);
  set_clock_follows_sleep_for_tests(false);
}

TEST_F(Search, DuplicatesAndShortTracksGo) {
  settings("id");
  // The limit is thirty seconds, itself included: 29900 ms is 29.9 s and goes, 30000 ms stays, and
  // so does Jamendo's 30 s track. A track of unknown length is kept.
  openverse.on("GET", kOpenversePath,
               json_reply(results({openverse_item("Corta", "Ana", 29900),
                                   openverse_item("Lluvia", "Ana", 60000),
                                   openverse_item("Sin duración", "Ana", nullptr),
                                   openverse_item("Justa", "Ana", 30000)})));
  jamendo.on("GET", kJamendoPath,
             json_reply(results({jamendo_item("LLUVIA", "ana", 200), jamendo_item("Otra", "Beto", 30)}),
                        300ms));
  const Json reply = music_search("rock", false);
  // Ranking: libre before credito; the Openverse Lluvia came first.
  EXPECT_EQ(titles(reply), (Strings{"Lluvia", "Sin duración", "Justa", "Otra"}));
  // Jamendo's "LLUVIA" by "ana" differs only in case and counts as the same track. The source
  // shows which of the two copies was kept.
  EXPECT_EQ(reply["resultados"][0]["origen"], "openverse");
}

TEST_F(Search, JamendoRefusingTheClientId) {
  settings("malo");
  openverse.on("GET", kOpenversePath, json_reply(results({})));
  // A failed status in the headers outweighs the results, so "Trueno" must not show up although it
  // is a complete track.
  jamendo.on("GET", kJamendoPath,
             json_reply(Json{{"headers", {{"status", "failed"}, {"error_message", "clave mala"}}},
                             {"results", {jamendo_item("Trueno", "Beto", 90)}}},
                        300ms));
  Json reply = music_search("rock", false);
  EXPECT_EQ(reply["avisos"], (Json{kNothing, "Jamendo: clave mala"}));
  EXPECT_EQ(reply["resultados"], Json::array());

  // The words and the client id stay the same, so the cached reply would hide the new Jamendo
  // answer.
  music_search_cache_clear_for_tests();
  jamendo.on("GET", kJamendoPath,
             json_reply(Json{{"headers", {{"status", "failed"}, {"error_message", 7}}}}, 300ms));
  reply = music_search("rock", false);
  // An error_message that is no text is replaced by a fixed hint. The nothing-found notice holds
  // index 0.
  EXPECT_EQ(reply["avisos"][1], "Jamendo: revisa tu clave (Ajustes → Música gratis)");
}

TEST_F(Search, GarbageFromAProvider) {
  settings("id");
  // Balanced brackets a hundred thousand levels deep. The search must survive them and report a
  // strange answer, so reading must not run out of stack on nested input.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  openverse.on("GET", kOpenversePath, Reply{.body = deep});
  // An entry with a number for its address and one that is plain text are passed over one by one,
  // without losing the good track after them.
  jamendo.on("GET", kJamendoPath,
             json_reply(results({Json{{"audiodownload", 5}}, Json("texto"),
                                 jamendo_item("Bien", "Beto", 90)}),
                        300ms));
  const Json reply = music_search("rock", false);
  EXPECT_EQ(titles(reply), (Strings{"Bien"}));
  EXPECT_EQ(reply["avisos"], (Json{"Openverse no respondió (respuesta rara)"}));
}

TEST_F(Search, TheAiPlansAndItsTagsStayInsideTheirParameter) {
  settings("id", "clave_gemini = clave-buena\nusar_cloudflare = no\nmodelo = gemini-x\n");
  // The tags are put in lower case and then encoded: "R&B" becomes r%26b and "x#y" becomes x%23y.
  // A bare & would start a new parameter, and a bare # would cut the address short.
  gemini.script("gemini-x", {fakes::gemini_answer(
                                {R"({"q": "dark synth", "tags": ["R&B", "x#y"], "velocidad": ["high"],
                                     "instrumental": false, "genero": "synth oscuro"})"})});
  openverse.on("GET", kOpenversePath, json_reply(results({})));
  jamendo.on("GET", kJamendoPath, json_reply(results({}), 300ms));
  const Json reply = music_search("algo oscuro", true);
  EXPECT_EQ(reply["busqueda"], "dark synth");
  EXPECT_EQ(reply["genero"], "synth oscuro");
  EXPECT_EQ(reply["avisos"], (Json{kNothing}));  // no client id notice with ia
  ASSERT_EQ(jamendo.received().size(), 1u);
  EXPECT_TRUE(jamendo.received()[0].target.ends_with(
      "&fuzzytags=r%26b+x%23y&order=popularity_total&speed=high"))
      << jamendo.received()[0].target;
  const Json asked = Json::parse(gemini.generate_requests().at(0).body);
  // The typed words must reach Gemini inside the guillemets of the prompt.
  EXPECT_NE(asked.dump().find("«algo oscuro»"), std::string::npos);
}

TEST_F(Search, AFailingAiLeavesTheLocalPlanAndALogLine) {
  settings("", "clave_gemini = clave-buena\nusar_cloudflare = no\nmodelo = gemini-x\n");
  // Gemini's 403 must not fail the search. The reason goes to the log, and the notices below speak
  // of Openverse alone.
  gemini.script("gemini-x", {fakes::gemini_error(403, "no")});
  openverse.on("GET", kOpenversePath, Reply{.status = 503});
  const Json reply = music_search("rock", true);
  EXPECT_EQ(reply["busqueda"], "rock");
  EXPECT_EQ(reply["avisos"], (Json{"Openverse no respondió (respondió 503)"}));
  EXPECT_NE(log_text().find("[MÚSICA] la IA no pudo armar la búsqueda: la clave de Gemini"),
            std::string::npos)
      << log_text();
  // An answer without a usable query: the local plan, nothing logged.
  music_search_cache_clear_for_tests();
  // A query of blanks is no query, even beside a usable tag, so the words come from the local
  // plan.
  gemini.script("gemini-x", {fakes::gemini_answer({R"({"q": "   ", "tags": ["metal"]})"})});
  EXPECT_EQ(music_search("rock", true)["busqueda"], "rock");
}

TEST_F(Search, AnswerFilesOfTheTestHook) {
  const fs::path fake = folder.path() / "respuestas";
  test::write_bytes(fake / "openverse.json",
                    results({openverse_item("De archivo", "Ana", 60000)}).dump());
  test::write_bytes(fake / "jamendo.json", results({jamendo_item("Jamendo archivo", "B", 90)}).dump());
  fakes::set_env("TLV_MUSICA_FAKE", fake.string());
  settings("id");
  // The file goes by the source, not by words of the request.
  Json reply = music_search("jamendo jamendo", false);
  EXPECT_EQ(titles(reply), (Strings{"De archivo", "Jamendo archivo"}));
  // With the variable set, the answers come from the files and neither server is contacted.
  EXPECT_TRUE(openverse.received().empty());
  EXPECT_TRUE(jamendo.received().empty());

  // A delay of whole seconds holds Openverse back; other values are ignored.
  settings("");
  // A leading plus sign is accepted. One second is longer than the 300 ms overall limit below, so
  // Openverse must be late.
  fakes::set_env("TLV_MUSICA_LENTO", "+1");
  reply = music_search_timed("lento", false, SearchTimes{.overall = 300ms});
  EXPECT_EQ(reply["avisos"][1],
            "Openverse tardó demasiado: te muestro lo que llegó (busca otra vez en un momento).");
  // A fraction, a negative number, an empty value and one too large for an integer are all treated
  // as no delay.
  for (const char* ignored : {"2.5", "-1", "", "99999999999999999999999"}) {
    fakes::set_env("TLV_MUSICA_LENTO", ignored);
    // Each value gets words of its own. With the same words, the cached reply of an earlier round
    // would answer and the value would go untested.
    reply = music_search_timed(std::string("ignorado ") + ignored, false,
                               SearchTimes{.overall = 5s});
    EXPECT_EQ(titles(reply), (Strings{"De archivo"})) << ignored;
  }
  fakes::unset_env("TLV_MUSICA_LENTO");

  // The list breaks off after its opening bracket. The notice then carries the parser's own
  // message with line and column, and index 0 holds the key notice.
  test::write_bytes(fake / "openverse.json", "{\"results\": [}");
  reply = music_search("roto", false);
  const std::string notice = reply["avisos"][1];
  EXPECT_TRUE(notice.starts_with("Openverse no respondió (")) << notice;
  EXPECT_NE(notice.find("line 1, column "), std::string::npos) << notice;

  fs::remove(fake / "openverse.json");
  reply = music_search("sin archivo", false);
  // A missing file is reported as a failed source, just as a broken one is.
  EXPECT_TRUE(reply["avisos"][1].get<std::string>().starts_with("Openverse no respondió (")) << reply;
  EXPECT_EQ(reply["avisos"].size(), 2u);  // no nothing-found notice after an error
}

}  // namespace
}  // namespace tlv::music
