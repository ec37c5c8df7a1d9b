/*
 * Drives the Gemini client against a scripted fake server and checks both the values it returns
 * and the requests it sends. A test first sets replies on gemini_, per model or per upload step,
 * then calls gemini_generate, gemini_models or gemini_upload, and last reads the recorded
 * requests. Requests pile up within a test, so a count taken after a second call includes those of
 * the first. Pauses run on the program's scaled clock, which lets waits of minutes be asserted
 * through steady_now; one upload test switches to real time.
 */
#include <chrono>

#include "ai_fixture.h"
#include "base/files.h"

namespace {

using namespace tlv;
using namespace tlv::ai;
using tlv::fakes::gemini_answer;
using tlv::fakes::gemini_error;
using tlv::fakes::Reply;
using aitest::AiFixture;
namespace fs = std::filesystem;

const Json kTextParts = Json::array({Json{{"text", "hola"}}});
// An empty model setting gives the built-in list. Tests below use indexes up to 4 and expect five
// requests per pass, so a longer or shorter list changes their counts.
const std::vector<std::string> kModels = gemini_model_list("");

class Gemini : public AiFixture {};

TEST_F(Gemini, FallsBackPastAnUnknownModelAndNamesTheOneThatAnswered) {
  gemini_.script(kModels[0], {gemini_error(404, "models/x is not found")});
  gemini_.script(kModels[1], {gemini_answer({R"({"titulo": "¡Qué jugada!"})"})});
  // The arguments are job id, key, model, parts and stage text. An empty job id runs without a job
  // record, and an empty model means the whole list is tried in order. The spaces around the key
  // must be gone by the time it reaches the header.
  auto reply = gemini_generate("", "  clave-buena ", "", kTextParts, "Entendiendo con");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["titulo"], "¡Qué jugada!");
  EXPECT_EQ((*reply)["_modelo"], kModels[1]);
  EXPECT_EQ((*reply)["_uso"]["totalTokenCount"], 30);
  const auto sent = gemini_.generate_requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].path, "/v1beta/models/" + kModels[1] + ":generateContent");
  EXPECT_EQ(sent[1].header("x-goog-api-key"), "clave-buena");
  EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
  // The body is compared as exact text, so member order and the compact form count too; the parts
  // array goes in unchanged.
  EXPECT_EQ(sent[1].body,
            R"({"contents":[{"parts":[{"text":"hola"}]}],"generationConfig":{"responseMimeType":"application/json","temperature":0.2}})");
  // The passed-over model is logged by name with its text; never the key.
  const std::string log = log_text();
  EXPECT_NE(log.find("[IA] " + kModels[0] + ": Gemini respondió 404: models/x is not found"),
            std::string::npos);
  EXPECT_EQ(log.find("clave-buena"), std::string::npos);
}

// A refused key would be refused for the other models as well, so the client gives up after one
// request instead of walking the list.
TEST_F(Gemini, AKeyRefusalStopsAtOnce) {
  gemini_.script(kModels[0], {gemini_error(403, "denied")});
  auto reply = gemini_generate("", "k", "", kTextParts, "x");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "la clave de Gemini no es válida o no tiene permiso (Ajustes → IA)");
  EXPECT_EQ(gemini_.generate_requests().size(), 1u);
}

TEST_F(Gemini, ALimitWithAFallbackFollowingMakesOnePassWithoutWaiting) {
  for (const auto& m : kModels) gemini_.script(m, {gemini_error(429, "quota")});
  // waited() keeps adding up, so only the difference across the call is meaningful.
  const auto waited_before = waited();
  set_ai_fallback_follows(true);
  auto reply = gemini_generate("", "k", "", kTextParts, "x");
  // The flag outlives the call, so it is cleared before the first assertion: a failing ASSERT
  // returns at once and would leave it set for later tests.
  set_ai_fallback_follows(false);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kGeminiLimit);
  EXPECT_EQ(gemini_.generate_requests().size(), 5u);
  // Its shortest wait between passes is 20 s.
  EXPECT_LT(waited() - waited_before, std::chrono::seconds(10));
}

// Five models in three passes make 15 requests. Each model has a single scripted reply, so the
// test relies on the fake repeating the last one.
TEST_F(Gemini, BusyEverywhereMakesThreePassesWithTheirWaits) {
  for (const auto& m : kModels) gemini_.script(m, {gemini_error(503, "overloaded")});
  jobs::job_register("ia:prueba", "ia", "prueba", std::nullopt);
  const SteadyTime start = steady_now();
  auto reply = gemini_generate("ia:prueba", "k", "", kTextParts, "Buscando impactos con");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), kGeminiBusy);
  EXPECT_EQ(gemini_.generate_requests().size(), 15u);
  // 20 s and 45 s on the program's clock, in milliseconds of real time.
  EXPECT_GE(steady_now() - start, std::chrono::seconds(65));
  // The stage text is followed by the name of the model being tried, so after the last pass it
  // still names the fifth.
  EXPECT_EQ(jobs::job_record("ia:prueba")->etapa, "Buscando impactos con " + kModels[4]);
}

TEST_F(Gemini, BusyThenAnswerInTheSecondPass) {
  // One busy model is enough to earn another pass, even when the rest are unknown. The first pass
  // costs five requests (500, then four 404s) and the second ends at its first request, which
  // makes six.
  gemini_.script(kModels[0], {gemini_error(500, ""), gemini_answer({R"({"n": 2})"})});
  for (std::size_t i = 1; i < kModels.size(); ++i) gemini_.script(kModels[i], {gemini_error(404, "")});
  auto reply = gemini_generate("", "k", "", kTextParts, "x");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["_modelo"], kModels[0]);
  EXPECT_EQ(gemini_.generate_requests().size(), 6u);
}

// Nothing is scripted here: the fake's own reply for a model is a 404 without a message, hence the
// empty end of the text. Waiting would not make an unknown model appear, so a pass with only 404s
// is not repeated.
TEST_F(Gemini, UnknownEverywhereGivesTheLastTextAfterOnePass) {
  auto reply = gemini_generate("", "k", "", kTextParts, "x");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Gemini respondió 404: ");
  EXPECT_EQ(gemini_.generate_requests().size(), 5u);
}

// Each case gets its own model name, so a reply scripted for one case cannot serve another. Naming
// a model also means there is no list to fall back on, and a bad shape shows directly as
// kGeminiFormat. Pieces of text are joined before parsing: "{"a": [1, " and "2]}" are each broken
// alone but together give {"a":[1,2]}. An array is valid JSON yet refused, because the extra
// members need an object, while null becomes an empty object. The stray 0xFF byte in the last case
// makes the reply unreadable as UTF-8.
TEST_F(Gemini, AnswerShapes) {
  struct Case {
    Reply reply;
    std::optional<std::string> json;  // without the added members
  };
  std::vector<Case> cases = {
      {gemini_answer({"{\"a\": 1}"}, true), R"({"a":1})"},
      {gemini_answer({"{\"a\": [1, ", "2]}"}), R"({"a":[1,2]})"},
      {gemini_answer({}, true), std::nullopt},
      {gemini_answer({"[1, 2]"}), std::nullopt},
      {gemini_answer({"null"}), "{}"},
      {Reply{.status = 200, .body = "<html><body>Hola</body></html>"}, std::nullopt},
      {Reply{.status = 200, .body = "{\"candidates\": [{\"content\": {\"parts\": [{\"text\": \"\xff{\\\"a\\\":1}\"}]}}]}"},
       std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string model = "caso-" + std::to_string(i);
    gemini_.script(model, {cases[i].reply});
    auto reply = gemini_generate("", "k", model, kTextParts, "x");
    if (!cases[i].json) {
      ASSERT_FALSE(reply) << i;
      EXPECT_EQ(reply.error(), kGeminiFormat) << i;
      continue;
    }
    ASSERT_TRUE(reply) << i << " " << reply.error();
    // The added members are taken off a copy, so the answer can be compared as exact text while
    // _modelo is still read from the original.
    Json bare = *reply;
    bare.erase("_modelo");
    bare.erase("_fecha");
    bare.erase("_uso");
    EXPECT_EQ(bare.dump(), *cases[i].json) << i;
    EXPECT_EQ((*reply)["_modelo"], model);
  }
}

// A line break in the key would end its header and begin another, and a question mark in the model
// would start a query. Both are refused while building the request, so the server must have
// received nothing.
TEST_F(Gemini, UnsafeKeysAndModelsAreRefusedBeforeAnyRequest) {
  auto bad_key = gemini_generate("", "clave\r\nX-Otra: 1", "", kTextParts, "x");
  EXPECT_EQ(bad_key.error(), "la clave de Gemini tiene caracteres no válidos (Ajustes → IA)");
  auto bad_model = gemini_generate("", "k", "gemini?alt=sse", kTextParts, "x");
  EXPECT_EQ(bad_model.error(), "el nombre del modelo de Gemini no es válido (Ajustes → IA)");
  // The literal is split because a hex escape takes in every hex digit after it; joined, "\x01cd"
  // would be read as one oversized character.
  auto bad_test = gemini_models("ab\x01" "cd");
  EXPECT_EQ(bad_test.error(), "la clave de Gemini tiene caracteres no válidos (Ajustes → IA)");
  EXPECT_TRUE(gemini_.received().empty());
}

TEST_F(Gemini, KeyTest) {
  // A key of blanks is empty after trimming and gets its own text, without a request.
  EXPECT_EQ(gemini_models("   ").error(), "escribe tu clave primero");
  EXPECT_TRUE(gemini_.received().empty());
  // Of the four entries, the one without "gemini" in its name and the one without a name are
  // dropped, and "models/" is cut from the others. The page token is not followed: one request is
  // expected.
  gemini_.models(Reply{.status = 200,
                       .body = R"({"models":[{"name":"models/gemini-3-pro"},{"name":"models/embedding"},{"x":1},{"name":"models/gemini-3.8-flash"}],"nextPageToken":"p2"})"});
  auto names = gemini_models(" k ");
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (std::vector<std::string>{"gemini-3-pro", "gemini-3.8-flash"}));
  const auto sent = gemini_.requests("GET", "/v1beta/models");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/v1beta/models?pageSize=200");
  EXPECT_EQ(sent[0].header("x-goog-api-key"), "k");

  // A page that is not JSON but comes with status 200 gives an empty list, not an error.
  gemini_.models(Reply{.status = 200, .body = "<html>portal cautivo</html>"});
  EXPECT_TRUE(gemini_models("k")->empty());
  gemini_.models(gemini_error(400, "API key not valid"));
  EXPECT_EQ(gemini_models("k").error(), "la clave de Gemini no es válida (Ajustes → IA)");
}

TEST_F(Gemini, APeerAnnouncingTwoGigabytesThenClosingEndsAsATransportText) {
  // The body holds 11 bytes while the header promises 2^31, a length that no longer fits a signed
  // 32-bit integer. The early close must be reported as a broken download, not as bad JSON.
  gemini_.models(Reply{.status = 200, .body = R"({"models":[)", .content_length = 2'147'483'648ull});
  auto names = gemini_models("k");
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error(), "se cortó la descarga");
}

class GeminiUpload : public AiFixture {
 protected:
  fs::path copy() {
    const fs::path p = root_ / "copia.mp4";
    std::string bytes(300'000, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before repeating. It therefore
    // contains zeros and line breaks, and a transfer that treats the file as text would fail the
    // body comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    // EXPECT is needed here, as ASSERT only compiles in functions returning void.
    EXPECT_TRUE(write_file_atomic(p, bytes));
    return p;
  }
};

// The upload takes two POSTs: the first announces size and type and gets back an address, the
// second sends the bytes there. Status is then asked until ACTIVE, three GETs for the three
// scripted states. After success the file stays on the server, so no DELETE is expected.
TEST_F(GeminiUpload, ResumableUploadThenReady) {
  gemini_.file_states({"PROCESSING", "PROCESSING", "ACTIVE"});
  jobs::job_register("ia:x", "ia", "x", std::nullopt);
  auto file = gemini_upload("ia:x", copy(), " k ", "video/mp4", "tolvana.mp4");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->name, "files/abc123");
  EXPECT_EQ(file->uri, "https://generativelanguage.googleapis.com/v1beta/files/abc123");
  EXPECT_EQ(jobs::job_record("ia:x")->etapa, "Google está procesando el video");

  const auto posts = gemini_.requests("POST", "/upload/v1beta/files");
  ASSERT_EQ(posts.size(), 2u);
  const auto& start = posts[0];
  std::vector<std::string> names;
  for (const auto& [n, v] : start.headers) names.push_back(n);
  const std::vector<std::string> expected_order = {
      "x-goog-api-key", "X-Goog-Upload-Protocol", "X-Goog-Upload-Command",
      "X-Goog-Upload-Header-Content-Length", "X-Goog-Upload-Header-Content-Type", "Content-Type"};
  // Headers added by the HTTP layer are filtered out, leaving only the client's own to be compared
  // in order.
  std::vector<std::string> ours;
  for (const auto& n : names) {
    if (std::find(expected_order.begin(), expected_order.end(), n) != expected_order.end()) ours.push_back(n);
  }
  EXPECT_EQ(ours, expected_order);
  EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Length"), "300000");
  EXPECT_EQ(start.header("X-Goog-Upload-Header-Content-Type"), "video/mp4");
  EXPECT_EQ(start.body, R"({"file":{"display_name":"tolvana.mp4"}})");

  const auto& transfer = posts[1];
  EXPECT_EQ(transfer.target, "/upload/v1beta/files?upload_id=sub1");
  EXPECT_EQ(transfer.body, *read_file_bytes(root_ / "copia.mp4"));
  EXPECT_EQ(transfer.header("X-Goog-Upload-Offset"), "0");
  EXPECT_EQ(transfer.header("X-Goog-Upload-Command"), "upload, finalize");
  // The second POST goes to the address from the first reply and carries upload_id, so the key is
  // not sent again.
  EXPECT_FALSE(transfer.header("x-goog-api-key").has_value());
  EXPECT_FALSE(transfer.header("Content-Type").has_value());
  EXPECT_EQ(gemini_.requests("GET", "/v1beta/files/abc123").size(), 3u);
  EXPECT_TRUE(gemini_.requests("DELETE", "/v1beta/files/abc123").empty());
}

TEST_F(GeminiUpload, AFileThatFailsOrNeverGetsReadyIsRemovedAgain) {
  gemini_.file_states({"PROCESSING", "FAILED"});
  auto failed = gemini_upload("", copy(), "k", "video/mp4", "tolvana.mp4");
  EXPECT_EQ(failed.error(), "Gemini no pudo procesar el video");
  EXPECT_EQ(gemini_.requests("DELETE", "/v1beta/files/abc123").size(), 1u);

  // The single state repeats for good, so only the 300 s limit ends the wait.
  gemini_.file_states({"PROCESSING"});
  const SteadyTime start = steady_now();
  auto slow = gemini_upload("", copy(), "k", "video/mp4", "tolvana.mp4");
  EXPECT_EQ(slow.error(), "Gemini tardó demasiado en procesar el video");
  EXPECT_GE(steady_now() - start, std::chrono::seconds(300));
  // The first upload already made two status requests (PROCESSING, FAILED), which are taken off. A
  // 300 s limit with 2 s pauses allows about 150.
  const auto polls = gemini_.requests("GET", "/v1beta/files/abc123").size() - 2;
  // One status request per 2 s pause; the requests' own time counts too.
  EXPECT_GE(polls, 120u);
  EXPECT_LE(polls, 152u);
  const auto deletes = gemini_.requests("DELETE", "/v1beta/files/abc123");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[1].header("x-goog-api-key"), "k");
  EXPECT_TRUE(deletes[1].body.empty());
}

// In the first two cases the start reply already ends the upload, so their finish reply is an
// unused blank. A file needs both a name and a uri, and a name containing ".." is refused because
// it would become part of the status path.
TEST_F(GeminiUpload, BadStartAndTransferReplies) {
  struct Case {
    Reply start;
    Reply finish;
    std::string text;
  };
  const Reply ok_start = Reply{.status = 200,
                               .headers = {{"x-goog-upload-url",
                                            "https://generativelanguage.googleapis.com/upload/v1beta/files?upload_id=2"}}};
  const std::vector<Case> cases = {
      {Reply{.status = 200, .body = "{}"}, Reply{}, "Gemini no dio dónde subir el clip"},
      {gemini_error(403, "no"), Reply{}, "la clave de Gemini no es válida o no tiene permiso (Ajustes → IA)"},
      {ok_start, Reply{.status = 200, .body = "<html>oops</html>"}, "respuesta rara al subir el clip"},
      {ok_start, Reply{.status = 200, .body = R"({"file":{"name":"files/abc"}})"}, "Gemini no devolvió el archivo"},
      {ok_start, Reply{.status = 200, .body = R"({"file":{"name":"files/../../v1beta/models","uri":"u"}})"},
       "Gemini no devolvió el archivo"},
      {ok_start, gemini_error(503, ""), std::string(kGeminiBusy)},
  };
  for (const Case& c : cases) {
    gemini_.upload_start(c.start);
    gemini_.upload_finish(c.finish);
    auto file = gemini_upload("", copy(), "k", "video/mp4", "tolvana.mp4");
    ASSERT_FALSE(file) << c.text;
    EXPECT_EQ(file.error(), c.text);
  }
  // None of the failures may reach the status requests.
  EXPECT_TRUE(gemini_.requests("GET", "/v1beta/files/abc123").empty());
  auto missing = gemini_upload("", root_ / "no-existe.mp4", "k", "video/mp4", "tolvana.mp4");
  ASSERT_FALSE(missing);
  // Only the start is compared, since the reason in parentheses comes from the system.
  EXPECT_TRUE(missing.error().starts_with("no se pudo leer la copia (")) << missing.error();
}

// One real-time case: the smallest real wait of the Gemini client (one 2 s
// pause between two status requests) taken on the real clock.
TEST_F(GeminiUpload, RealTimePauseBetweenStatusRequests) {
  set_sleep_scale_for_tests(1.0);
  set_clock_follows_sleep_for_tests(false);
  gemini_.file_states({"PROCESSING", "ACTIVE"});
  const auto start = std::chrono::steady_clock::now();
  auto file = gemini_upload("", copy(), "k", "video/mp4", "tolvana.mp4");
  ASSERT_TRUE(file) << file.error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
