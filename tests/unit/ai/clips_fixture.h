/*
 * Builds one folder of clips per test suite and points the program at it through TLV_CLIPS for the
 * length of each test. The folder is shared, so a file changed by one test stays changed for the
 * next.
 */
#pragma once
// The AI fixture with a generated recorder clips folder (tiny real videos
// made once per test program by the fixture generator).
#include "ai_fixture.h"
#include "base/files.h"
#include "os/process.h"
#include "os/system.h"
#include "support/wait.h"

namespace aitest {

// Ids are paths relative to the clips folder, and have to match what the generator script writes.
inline const char* kKillClip = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4";
inline const char* kDeathClip = "2026-12-04/Muertes/MRV_2026-12-04_20-30-00_muerte.mp4";
inline const char* kManualClip = "2026-12-04/Manual/MRV_2026-12-04_21-00-00.mp4";
inline const char* kOddClip = "2026-12-03/Bajas/MRV_2026-12-03_18-00-00_l'as & co.mp4";
inline const char* kUpperClip = "2026-12-03/Manual/MRV_2026-12-03_17-00-00_upper.MP4";

class ClipsFixture : public AiFixture {
 protected:
  static void SetUpTestSuite() {
    clips_root_ = fs::temp_directory_path() / ("tlv_ai_clips_" + tlv::random_id());
    auto source = tlv::os::env_get("TLV_SOURCE_DIR");
    ASSERT_TRUE(source) << "TLV_SOURCE_DIR is not set";
    tlv::os::SpawnOptions gen;
    gen.program = "python3";
    gen.args = {tlv::path_to_utf8(tlv::path_from_utf8(*source) / "tests" / "fixtures" / "make_clips.py"),
                tlv::path_to_utf8(clips_root_)};
    auto run = tlv::os::run_capture(gen, tlv::test::kToolBound);
    ASSERT_TRUE(run) << run.error();
    // A tool that could not run and one that ran and failed are told apart; the second shows its
    // own error output.
    ASSERT_EQ(run->exit_code, 0) << run->err;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(clips_root_, ec);
  }
  void SetUp() override {
    AiFixture::SetUp();
    tlv::fakes::set_env("TLV_CLIPS", tlv::path_to_utf8(clips_root_));
  }
  void TearDown() override {
    tlv::fakes::unset_env("TLV_CLIPS");
    AiFixture::TearDown();
  }
  tlv::clips::ClipRecord clip(const std::string& id) {
    auto record = tlv::clips::clip_record_load(clips_root_, id, tlv::clips::clip_stats_load(clips_root_));
    EXPECT_TRUE(record) << id;
    // A missing record fails the test but still returns an empty one, since ASSERT cannot be used
    // in a function with a result.
    return record.value_or(tlv::clips::ClipRecord{});
  }
  fs::path cache_of(const std::string& id) { return tlv::clips::ai_cache_path(id); }
  std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder gives an empty list instead of an exception. Sorting is needed because
    // directory order is unspecified.
    for (auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static inline fs::path clips_root_;
};

}  // namespace aitest
