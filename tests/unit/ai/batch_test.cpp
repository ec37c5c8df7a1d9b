/*
 * Runs the analysis over a list of clips under one job and checks when the batch goes on, when it
 * stops and what it reports. A failure of one clip is skipped, while a used-up limit, no
 * connection or a cancel ends the run. The tests judge progress by the cache files that exist
 * afterwards.
 */
#include "clips_fixture.h"

namespace {

using namespace tlv;
using namespace tlv::ai;
using tlv::fakes::cloudflare_error;
using tlv::fakes::cloudflare_run_reply;
using tlv::fakes::gemini_answer;
using tlv::fakes::gemini_error;
using tlv::fakes::Received;
using tlv::fakes::Reply;
using aitest::ClipsFixture;
using namespace aitest;

const std::string kCfModel(kCloudflareDefaultModel);
const std::string kJob = "director:ia";
// Clips are analysed in this order, so the position of a scripted reply decides which clip it
// belongs to.
const std::vector<std::string> kFive = {kKillClip, kDeathClip, kManualClip, kOddClip, kUpperClip};

class Batch : public ClipsFixture {
 protected:
  // The job is registered after the base has reset the table. Old cache files are removed because
  // cached() would count them as work of this test; one that is absent is no error.
  void SetUp() override {
    ClipsFixture::SetUp();
    jobs::job_register(kJob, "director-ia", "lote", std::nullopt);
    for (const auto& id : kFive) {
      std::error_code ec;
      fs::remove(cache_of(id), ec);
    }
  }
  std::size_t cached() {
    std::size_t n = 0;
    for (const auto& id : kFive) n += fs::exists(cache_of(id)) ? 1 : 0;
    return n;
  }
  Reply ok() { return cloudflare_run_reply(R"({"puntuacion": 50})"); }
};

TEST_F(Batch, EmptyListAndUnknownIdsSucceedWithoutWork) {
  only_cloudflare();
  EXPECT_TRUE(clip_analysis_batch({}, kJob).ok);
  // One id has the right shape but no file, the other is no clip id at all; neither makes the
  // batch fail.
  EXPECT_TRUE(clip_analysis_batch({"2026-01-01/Bajas/no-existe.mp4", "otra cosa"}, kJob).ok);
  EXPECT_TRUE(cloudflare_.server.received().empty());
}

TEST_F(Batch, AFailureBetweenSuccessesIsSkipped) {
  only_cloudflare();
  // The middle clip's connection is dropped, which leaves two of three cached.
  cloudflare_.run(kCfModel, {ok(), Reply{.drop = true}, ok()});
  auto outcome = clip_analysis_batch({kKillClip, kDeathClip, kManualClip}, kJob);
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(cached(), 2u);
  // rfind from position 0 is a "starts with". The stage is still the progress text because nobody
  // has called job_finish yet.
  EXPECT_EQ(jobs::job_record(kJob)->etapa.rfind("Buscando impactos con", 0), 0u);
}

TEST_F(Batch, AllFailingGivesTheLastError) {
  only_cloudflare();
  cloudflare_.run(kCfModel, {cloudflare_error(500, "uno"), cloudflare_error(500, "dos"),
                             cloudflare_error(500, "tres")});
  auto outcome = clip_analysis_batch({kKillClip, kDeathClip, kManualClip}, kJob);
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Cloudflare respondió 500: tres");
}

TEST_F(Batch, TheLimitStopsTheJobWithHowFarItGot) {
  only_gemini();
  // The first model answers the first clip and refuses the second; with the other four refusing
  // too, the run ends at 1 of 5.
  gemini_.script(gemini_model_list("")[0], {gemini_answer({R"({"puntuacion": 70})"}), gemini_error(429, "")});
  for (std::size_t i = 1; i < 5; ++i) gemini_.script(gemini_model_list("")[i], {gemini_error(429, "")});
  auto outcome = clip_analysis_batch(kFive, kJob);
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, std::string(kGeminiLimit) + " (analizados: 1 de 5)");
  EXPECT_EQ(cached(), 1u);
}

TEST_F(Batch, NoConnectionStopsAtTheFirstClip) {
  settings("usar_gemini = no\nusar_cloudflare = no\n");
  auto outcome = clip_analysis_batch(kFive, kJob);
  EXPECT_EQ(outcome.error, std::string(kNoConnection) + " (analizados: 0 de 5)");
}

TEST_F(Batch, ACancelIsSeenBeforeTheNextClipAndKeepsWhatWasDone) {
  only_cloudflare();
  int runs = 0;
  cloudflare_.server.on("POST", cloudflare_.run_path(kCfModel), [&](const Received&) {
    // The third reply is still a good one, so that clip is finished and cached; the cancel takes
    // effect before the fourth request.
    if (++runs == 3) jobs::job_cancel(kJob);
    return ok();
  });
  auto outcome = clip_analysis_batch(kFive, kJob);
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Cancelado");
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(cached(), 3u);
  jobs::job_finish(kJob, outcome);
  EXPECT_EQ(jobs::job_record(kJob)->etapa, "Cancelado");
}

}  // namespace
