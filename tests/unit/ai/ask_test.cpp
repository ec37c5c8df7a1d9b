/*
 * Checks how a text question walks through the configured services: which one is asked, when the
 * next takes over, and which error the caller sees. The tests write settings, script the fakes and
 * call ai_ask_text; one calls ai_walk directly with its own callback to watch the walk from
 * inside.
 */
#include "ai_fixture.h"

namespace {

using namespace tlv;
using namespace tlv::ai;
using tlv::fakes::cloudflare_error;
using tlv::fakes::cloudflare_run_reply;
using tlv::fakes::gemini_answer;
using tlv::fakes::gemini_error;
using aitest::AiFixture;

const std::string kModel(kCloudflareDefaultModel);
const std::vector<std::string> kGeminiModels = gemini_model_list("");

class Ask : public AiFixture {};

TEST_F(Ask, NoConnectionMeansNoTraffic) {
  // The Gemini key is filled in on purpose: a key alone does not bring a switched-off service
  // back.
  settings("usar_gemini = no\nusar_cloudflare = no\nclave_gemini = k\n");
  EXPECT_EQ(ai_ask_text("p").error(), kNoConnection);
  EXPECT_TRUE(gemini_.received().empty());
  EXPECT_TRUE(cloudflare_.server.received().empty());
}

TEST_F(Ask, BothFailingJoinTheirTextsAndLogTheFallback) {
  both();
  gemini_.script(kGeminiModels[0], {gemini_error(403, "no")});
  // The line break inside the service's message has to reach the caller unchanged.
  cloudflare_.run(kModel, {cloudflare_error(500, "algo\nraro")});
  auto reply = ai_ask_text("pregunta");
  ASSERT_FALSE(reply);
  const std::string gemini_text = "la clave de Gemini no es válida o no tiene permiso (Ajustes → IA)";
  EXPECT_EQ(reply.error(), "Gemini: " + gemini_text + " · Cloudflare: Cloudflare respondió 500: algo\nraro");
  const std::string log = log_text();
  EXPECT_NE(log.find("[IA] respaldo: Cloudflare (Gemini: " + gemini_text + ")"), std::string::npos) << log;
  // count_text returns the number as text, hence the quotes.
  EXPECT_EQ(aitest::count_text(log, "[IA] respaldo"), "1");
  // The user's question went to Cloudflare as a plain string.
  const auto sent = cloudflare_.requests(cloudflare_.run_path(kModel));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"({"role":"user","content":"pregunta"})"), std::string::npos);
  EXPECT_NE(sent[0].body.find(R"("max_tokens":2500)"), std::string::npos);
}

TEST_F(Ask, OneConnectionFailingGivesItsOwnText) {
  only_cloudflare();
  cloudflare_.run(kModel, {cloudflare_error(404, "no account")});
  // With a single service the error carries no "Cloudflare:" in front; names are added only when
  // two texts are joined.
  EXPECT_EQ(ai_ask_text("p").error(),
            "no se encontró tu cuenta de Cloudflare: revisa el ID de cuenta (Ajustes → IA)");
}

TEST_F(Ask, TheFirstAnswerWinsAndTheFlagIsSetOnlyDuringTheCall) {
  both();
  // Holds the flag's value at each callback. Exactly one true shows both that the second service
  // was not called and that the flag was up during the first call.
  std::vector<bool> seen;
  auto reply = ai_walk("", ai_providers(), [&](const AiProvider& p) -> Result<Json> {
    seen.push_back(ai_fallback_follows());
    return Json{{"de", std::string(provider_name(p))}};
  });
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["de"], "Gemini");
  EXPECT_EQ(seen, std::vector<bool>{true});
  EXPECT_FALSE(ai_fallback_follows());
  EXPECT_EQ(log_text().find("respaldo"), std::string::npos);
}

TEST_F(Ask, ALimitOnGeminiWithCloudflareBehindFallsBackWithoutWaiting) {
  both("primero = gemini\n");
  // Every model answers 429 once asked, so the five requests counted below are one pass over the
  // list.
  for (const auto& m : kGeminiModels) gemini_.script(m, {gemini_error(429, "q")});
  cloudflare_.run(kModel, {cloudflare_run_reply(R"("{\"ok\": true}")")});
  const auto waited_before = waited();
  auto reply = ai_ask_text("p");
  // Cloudflare's answer is a JSON string that itself holds JSON, and it is parsed as such.
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["_modelo"], kModel + " (Cloudflare)");
  // At a scale of 0.001 a 20 s wait sleeps 20 ms and adds 19.98 s to waited(), well over this
  // limit, so a single wait would show.
  EXPECT_EQ(gemini_.generate_requests().size(), 5u);
  // Its shortest wait between passes is 20 s.
  EXPECT_LT(waited() - waited_before, std::chrono::seconds(10));
}

TEST_F(Ask, GeminiGetsTheQuestionAsOneTextPart) {
  only_gemini("modelo = gemini-propio\n");
  gemini_.script("gemini-propio", {gemini_answer({R"({"plan": 1})"})});
  auto reply = ai_ask_text("línea uno\nlínea dos");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["_modelo"], "gemini-propio");
  const auto sent = gemini_.generate_requests();
  ASSERT_EQ(sent.size(), 1u);
  // In a raw string \n is a backslash and an n, just as JSON writes a line break; the accents
  // travel as plain UTF-8.
  EXPECT_NE(sent[0].body.find(R"({"contents":[{"parts":[{"text":"línea uno\nlínea dos"}]}])"),
            std::string::npos);
}

}  // namespace
