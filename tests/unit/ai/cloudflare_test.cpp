/*
 * Checks single calls to Cloudflare: the exact request sent, the answer shapes accepted, and the
 * text the user gets for each failure. cloudflare_run asks the model's own address first and turns
 * to chat completions when that request is refused as malformed or unsupported. cloudflare_test
 * only lists the models, to try an account and token. The fakes' replies are scripted before each
 * call, and the requests they received are read after it.
 */
#include "ai_fixture.h"

namespace {

using namespace tlv;
using namespace tlv::ai;
using tlv::fakes::cloudflare_error;
using tlv::fakes::cloudflare_run_reply;
using tlv::fakes::Reply;
using aitest::AiFixture;

const std::string kModel(kCloudflareDefaultModel);

class Cloudflare : public AiFixture {};

TEST_F(Cloudflare, TextAnswerWithTheRequestAsSent) {
  // The answer is a string with a Markdown code fence around the JSON; the fence has to be removed
  // before parsing.
  cloudflare_.run(kModel, {cloudflare_run_reply(R"("```json\n{\"a\": 1}\n```")")});
  auto reply = cloudflare_run(cloudflare_connection(), Json("¿qué tal?"), 2500);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["a"], 1);
  EXPECT_EQ((*reply)["_modelo"], kModel + " (Cloudflare)");
  EXPECT_EQ((*reply)["_uso"]["completion_tokens"], 20);
  const auto sent = cloudflare_.requests(cloudflare_.run_path(kModel));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The whole body is compared, so any change to the system text, the key order or the temperature
  // shows here.
  EXPECT_EQ(sent[0].body,
            R"({"messages":[{"role":"system","content":"Eres editor de videos de Call of Duty: Warzone para redes sociales. Respondes SOLO con JSON válido, en español de México."},{"role":"user","content":"¿qué tal?"}],"max_tokens":2500,"temperature":0.2})");
}

TEST_F(Cloudflare, AnObjectResponseIsReadBack) {
  cloudflare_.run(kModel, {cloudflare_run_reply(R"({"titulo": "x", "bajas": []})")});
  auto reply = cloudflare_run(cloudflare_connection(), Json("p"), 600);
  ASSERT_TRUE(reply) << reply.error();
  std::vector<std::string> keys;
  for (auto& [k, v] : reply->items()) keys.push_back(k);
  // Here the response is an object and not a string. Its keys keep their order, with the program's
  // own three after them.
  EXPECT_EQ(keys, (std::vector<std::string>{"titulo", "bajas", "_modelo", "_fecha", "_uso"}));
}

TEST_F(Cloudflare, AMissingResponseOrGarbageIsTheFormatText) {
  // The last two are valid JSON, a number and an array, but an answer has to be an object, so they
  // count as unreadable like the web page.
  for (const Reply& r : {Reply{.status = 200, .body = R"({"result":{}})"},
                         Reply{.status = 200, .body = "<!doctype html><html></html>"},
                         cloudflare_run_reply("42"), cloudflare_run_reply("[1]")}) {
    cloudflare_.run(kModel, {r});
    auto reply = cloudflare_run(cloudflare_connection(), Json("p"), 600);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), kCloudflareFormat);
  }
}

TEST_F(Cloudflare, A422LeadsToOneChatCompletionsRequest) {
  cloudflare_.run(kModel, {cloudflare_error(422, "unsupported")});
  // The same answer in the other shape: the text sits inside choices, again fenced, and the usage
  // comes from this reply.
  cloudflare_.chat(Reply{.status = 200,
                         .body = R"({"choices":[{"message":{"content":"```json\n{\"b\": 2}\n```"}}],"usage":{"total_tokens":9}})"});
  auto reply = cloudflare_run(cloudflare_connection(), Json("p"), 1800);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["b"], 2);
  EXPECT_EQ((*reply)["_modelo"], kModel + " (Cloudflare)");
  EXPECT_EQ((*reply)["_uso"], (Json{{"total_tokens", 9}}));
  const auto chat = cloudflare_.requests(cloudflare_.chat_path());
  ASSERT_EQ(chat.size(), 1u);
  // Chat completions takes the model's name in the body, while the first address has it in the
  // path.
  EXPECT_TRUE(chat[0].body.starts_with(R"({"model":")" + kModel + R"(","messages":[)")) << chat[0].body;
  EXPECT_TRUE(chat[0].body.ends_with(R"("max_tokens":1800,"temperature":0.2})")) << chat[0].body;
}

// A 400 leads to the second address just like a 422. When that fails as well, its error is the one
// reported, and the first address is not asked again.
TEST_F(Cloudflare, A400ThenARefusedChatGivesTheTokenText) {
  cloudflare_.run(kModel, {cloudflare_error(400, "bad")});
  cloudflare_.chat(cloudflare_error(401, "no"));
  auto reply = cloudflare_run(cloudflare_connection(), Json("p"), 1800);
  EXPECT_EQ(reply.error(),
            "el token de Cloudflare no es válido o no tiene permiso de Workers AI (Ajustes → IA)");
  EXPECT_EQ(cloudflare_.requests(cloudflare_.run_path(kModel)).size(), 1u);
}

TEST_F(Cloudflare, BusyIsNotRetried) {
  cloudflare_.run(kModel, {cloudflare_error(503, "daily neuron allocation used")});
  auto reply = cloudflare_run(cloudflare_connection(), Json("p"), 1800);
  EXPECT_EQ(reply.error(),
            "se acabó lo gratis de hoy en Cloudflare (se reinicia a las 6 de la tarde, hora de México)");
  // One request in all: neither a second try nor the chat address follows a 503.
  EXPECT_EQ(cloudflare_.server.received().size(), 1u);
}

TEST_F(Cloudflare, UnsafeNamesAreRefusedBeforeAnyRequest) {
  // Each value could change the request it is put into: "?" would start a query, a line break
  // would begin a new header, and "/../" would climb to another path.
  auto model = cloudflare_run(cloudflare_connection("@cf/x?y=1"), Json("p"), 10);
  EXPECT_EQ(model.error(),
            "el nombre del modelo de Cloudflare no es válido (Ajustes → IA → Modelo de Cloudflare)");
  auto token = cloudflare_run({cloudflare_.account, "t\nX: 1", kModel}, Json("p"), 10);
  EXPECT_EQ(token.error(), "el token de Cloudflare tiene caracteres no válidos (Ajustes → IA)");
  auto account = cloudflare_test("cuenta/../otra", "t");
  EXPECT_EQ(account.error(), "el ID de cuenta de Cloudflare no es válido (Ajustes → IA)");
  EXPECT_TRUE(cloudflare_.server.received().empty());
}

TEST_F(Cloudflare, KeyTest) {
  // An account of blanks counts as empty and is refused without any traffic.
  EXPECT_EQ(cloudflare_test(" ", "t").error(), "escribe el ID de cuenta y el token primero");
  EXPECT_TRUE(cloudflare_.server.received().empty());

  cloudflare_.search(Reply{.status = 200, .body = R"({"result":[]})"});
  // The spaces around both values are trimmed: the header below reads "Bearer tok". An empty model
  // list still counts as success and names the default model.
  EXPECT_EQ(cloudflare_test(" " + cloudflare_.account + " ", " tok "),
            "¡Funciona! Se usará meta/llama-4-scout-17b-16e-instruct");
  const auto sent = cloudflare_.server.received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/client/v4/accounts/" + cloudflare_.account +
                                "/ai/models/search?per_page=100&task=Text%20Generation");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");

  // 37 models without the default one give a plain count. Once the default is added as the 38th,
  // its name is shown instead of the number.
  Json many = Json::array();
  for (int i = 0; i < 37; ++i) many.push_back(Json{{"name", "@cf/otro/m" + std::to_string(i)}});
  cloudflare_.search(Reply{.status = 200, .body = Json{{"result", many}}.dump()});
  EXPECT_EQ(cloudflare_test(cloudflare_.account, "t"), "¡Funciona! 37 modelos disponibles");
  many.push_back(Json{{"name", kModel}});
  cloudflare_.search(Reply{.status = 200, .body = Json{{"result", many}}.dump()});
  EXPECT_EQ(cloudflare_test(cloudflare_.account, "t"),
            "¡Funciona! Se usará meta/llama-4-scout-17b-16e-instruct");
  cloudflare_.search(cloudflare_error(403, "x"));
  // A 403 gives the same text as the 401 in the chat test above.
  EXPECT_EQ(cloudflare_test(cloudflare_.account, "t").error(),
            "el token de Cloudflare no es válido o no tiene permiso de Workers AI (Ajustes → IA)");
}

// A body that stops in the middle ends with the transport text once the
// key test's 30 s time-out passes (real time: the time-out is the socket's).
TEST_F(Cloudflare, AStalledBodyEndsWithinTheTimeOut) {
  cloudflare_.search(Reply{.status = 200, .body = R"({"result":[{"name":"a"}]})", .stall_after = 5});
  auto result = cloudflare_test(cloudflare_.account, "t");
  // Lets the stalled reply go before the assertions, since a failing ASSERT leaves the test at
  // once and would skip it.
  cloudflare_.server.release();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "se cortó la descarga");
}

}  // namespace
