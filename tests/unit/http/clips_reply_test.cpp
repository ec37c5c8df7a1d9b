// The clip list reply from memory is byte for byte the reply built from the
// disk alone, on the generated bulk catalogue with edits, flash caches and AI
// analyses among its clips.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/files.h"
#include "base/folders.h"
#include "catalog/catalog.h"
#include "clips/clips.h"
#include "edit/edit.h"
#include "http/routes.h"
#include "support/program_folder.h"
#include "os/process.h"
#include "os/system.h"
#include "support/wait.h"

namespace tlv::http {
namespace {

namespace fs = std::filesystem;

// What the route answered before the list was kept in memory.
std::string fresh_reply(const fs::path& root, const std::optional<std::string>& day,
                        const clips::SlowMotionSettings& slow) {
  // Reads the clips from disk and summarises them one by one, with no use of the kept list, so its
  // result can serve as the reference.
  std::vector<Json> summaries;
  for (const auto& record : clips::clip_list_fresh(root, day)) {
    summaries.push_back(catalog::clip_summary_json(record, slow));
  }
  // Ranking has to come before the loop below, which moves the summaries out and leaves them
  // unusable.
  rank_summaries(summaries);
  Json list = Json::array();
  for (auto& s : summaries) list.push_back(std::move(s));
  return json_compact(Json{{"clips", std::move(list)}, {"raiz", path_to_utf8(root)}});
}

// Takes the same arguments as fresh_reply, so the two results can be compared directly. A
// difference in order, number format or key order shows up as different bytes.
std::string memory_reply(const fs::path& root, const std::optional<std::string>& day,
                         const clips::SlowMotionSettings& slow) {
  return clip_list_reply(catalog::clip_list_entries(root, day, slow), path_to_utf8(root));
}

TEST(ClipListReply, SameBytesAsTheReplyBuiltFromTheDisk) {
  const test::ProgramFolder tmp("tlv_reply_");
  const fs::path root = tmp.path() / "clips";
  // The generator script is located from the source folder, so the test cannot run without this
  // variable.
  auto source = os::env_get("TLV_SOURCE_DIR");
  ASSERT_TRUE(source) << "TLV_SOURCE_DIR is not set";
  os::SpawnOptions gen;
  gen.program = "python3";
  gen.args = {path_to_utf8(path_from_utf8(*source) / "tests" / "fixtures" / "make_clips.py"),
              path_to_utf8(root), "--bulk", "6", "20", "--fake-videos"};
  auto run = os::run_capture(gen, tlv::test::kToolBound);
  // Two separate failures: the program could not be run, or it ran and reported an error of its
  // own.
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;

  // Edits, flash caches and AI analyses for some of the clips.
  const clips::SlowMotionSettings slow{0.35, 3, 2.5};
  const auto records = clips::clip_list_fresh(root, std::nullopt);
  // The generator's 6 and 20 multiply to 120 clips; fewer would weaken the mixture made below.
  ASSERT_EQ(records.size(), 120u);
  // The steps 5, 3 and 7 overlap, so clips carry different mixtures: number 0 gets all three
  // files, 15 an edit and a flash cache, 7 just an analysis, and 1 nothing.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& clip = records[i];
    if (i % 5 == 0) {
      ASSERT_TRUE(edit::edit_save(clip, Json::parse(R"({"piezas":[{"a":0,"b":2.5}]})"),
                                  clips::clip_list_duration(clip), slow));
    }
    if (i % 3 == 0) {
      ASSERT_TRUE(json_write_atomic(clips::flash_cache_path(clip.id),
                                    Json{{"v", 1}, {"bytes", clip.size}, {"destellos", {1.8}}}));
    }
    if (i % 7 == 0) {
      ASSERT_TRUE(json_write_atomic(clips::ai_cache_path(clip.id),
                                    Json{{"titulo", "Jugada " + std::to_string(i)},
                                         {"puntuacion", static_cast<int>(i % 100)}}));
    }
  }

  // Taken after the files above are written, so the reference includes them.
  const std::string all = fresh_reply(root, std::nullopt, slow);
  EXPECT_EQ(memory_reply(root, std::nullopt, slow), all);  // built
  EXPECT_EQ(memory_reply(root, std::nullopt, slow), all);  // from memory
  const std::string day = "2026-01-03";
  // The list of all days is already in memory here, and a request for one day must still match its
  // own reading from disk.
  EXPECT_EQ(memory_reply(root, day, slow), fresh_reply(root, day, slow));
  EXPECT_EQ(memory_reply(root, std::string("2031-01-01"), slow),
            fresh_reply(root, std::string("2031-01-01"), slow));
  const clips::SlowMotionSettings other{0.5, 1, 1};
  // The summaries depend on the slow motion settings, so those kept for the first settings must
  // not answer for these.
  EXPECT_EQ(memory_reply(root, std::nullopt, other), fresh_reply(root, std::nullopt, other));
}

}  // namespace
}  // namespace tlv::http
