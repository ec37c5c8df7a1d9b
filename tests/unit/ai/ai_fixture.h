#pragma once
// A temporary program folder (data folder, settings, log) with short waits,
// and the fake AI services mapped over their real host names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ai/ai.h"
#include "base/folders.h"
#include "base/text.h"
#include "common/clock.h"
#include "fake_ai.h"
#include "jobs/jobs.h"
#include "support/program_folder.h"

namespace aitest {

namespace fs = std::filesystem;

class AiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data");
    tlv::set_sleep_scale_for_tests(0.001);
    tlv::set_clock_follows_sleep_for_tests(true);
    tlv::jobs::job_table_reset_for_tests();
    hooks_ = std::make_unique<tlv::fakes::TestHooks>(
        std::vector<std::pair<std::string, const tlv::fakes::FakeServer*>>{
            {tlv::fakes::kGeminiHost, &gemini_.server},
            {tlv::fakes::kCloudflareHost, &cloudflare_.server}});
  }
  void TearDown() override {
    hooks_.reset();
    tlv::set_sleep_scale_for_tests(1.0);
    tlv::set_clock_follows_sleep_for_tests(false);
  }

  // The waits taken so far, as the program's clock counts them: the part of
  // each sleep that the scale cut. It does not grow with how slowly the
  // machine answers, so "without waiting" is asserted on it.
  static std::chrono::steady_clock::duration waited() {
    return tlv::steady_now() - std::chrono::steady_clock::now();
  }

  void settings(const std::string& ia_section) {
    std::ofstream(root_ / "data" / "tolvana.ini") << "[ia]\n" << ia_section;
  }
  // Gemini alone, Cloudflare alone or both, with the fakes' account.
  void only_gemini(const std::string& extra = "") {
    settings("clave_gemini = clave-buena\nusar_cloudflare = no\n" + extra);
  }
  void only_cloudflare(const std::string& extra = "") {
    settings("usar_gemini = no\ncloudflare_cuenta = " + cloudflare_.account +
             "\ncloudflare_token = tok-123\n" + extra);
  }
  void both(const std::string& extra = "") {
    settings("clave_gemini = clave-buena\ncloudflare_cuenta = " + cloudflare_.account +
             "\ncloudflare_token = tok-123\n" + extra);
  }
  tlv::ai::CloudflareConnection cloudflare_connection(
      std::string model = std::string(tlv::ai::kCloudflareDefaultModel)) {
    return {cloudflare_.account, "tok-123", std::move(model)};
  }

  std::string log_text() const {
    std::ifstream in(root_ / "data" / "tolvana.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  tlv::test::ProgramFolder folder_{"tlv_ai_"};
  const std::filesystem::path root_ = folder_.path();
  tlv::fakes::FakeGemini gemini_;
  tlv::fakes::FakeCloudflare cloudflare_;
  std::unique_ptr<tlv::fakes::TestHooks> hooks_;
};

inline std::string count_text(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return std::to_string(n);
}

}  // namespace aitest
