// Settings changes made from a stored value: written only while the key
// still holds it, checked and written in one turn.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "fixture.h"

using tlv::test::ProgramFolderTest;

namespace {

// Goes through settings_load on each call, so a stamp taken after a write can differ from one
// taken before it.
std::string stamp_now(std::string_view section, std::string_view key) {
  return tlv::setting_stamp(tlv::settings_load(), section, key);
}

std::string value_now(std::string_view section, std::string_view key) {
  return tlv::setting_get(tlv::settings_load(), section, key);
}

}  // namespace

TEST_F(ProgramFolderTest, StampsFollowTheStoredValueOnly) {
  const std::string firma = stamp_now("general", "firma");
  EXPECT_EQ(firma.size(), 16u);
  EXPECT_EQ(stamp_now("general", "firma"), firma);
  // The same text under another key names another value.
  ASSERT_TRUE(tlv::setting_set("general", "mirvo", "Quimbo"));
  EXPECT_NE(stamp_now("general", "mirvo"), firma);
  ASSERT_TRUE(tlv::setting_set("general", "firma", "Otra"));
  EXPECT_NE(stamp_now("general", "firma"), firma);
  // Putting the first text back brings the first stamp back. A stamp holds no write count or time,
  // so a value changed and then restored counts as unchanged for a writer that still has the old
  // stamp.
  ASSERT_TRUE(tlv::setting_set("general", "firma", "Quimbo"));
  EXPECT_EQ(stamp_now("general", "firma"), firma);
}

TEST_F(ProgramFolderTest, AChangeFromAValueChangedMeanwhileIsRefusedAndTheOthersAreWritten) {
  const std::string firma = stamp_now("general", "firma");
  const std::string codificador = stamp_now("video", "codificador");
  // Lands after both stamps were taken, so the stamp for firma no longer fits while the one for
  // codificador still does.
  ASSERT_TRUE(tlv::setting_set("general", "firma", "De otra ventana"));
  // The last member is the stamp the change was made from; with nullopt there is nothing to
  // compare and the change is written over whatever the key holds.
  const std::vector<tlv::SettingChange> changes{
      {"general", "firma", "Mía", firma},
      {"video", "codificador", "x264", codificador},
      {"general", "carpeta_salida", "C:\\Videos", std::nullopt},
  };
  // One result per change, in the order given. The stale first entry does not hold back the two
  // after it, so a batch is not all or nothing.
  const auto written = tlv::settings_write(changes);
  EXPECT_EQ(written, (std::vector<tlv::SettingWritten>{tlv::SettingWritten::Stale, tlv::SettingWritten::Saved,
                                                       tlv::SettingWritten::Saved}));
  EXPECT_EQ(value_now("general", "firma"), "De otra ventana");
  EXPECT_EQ(value_now("video", "codificador"), "x264");
  EXPECT_EQ(value_now("general", "carpeta_salida"), "C:\\Videos");
}

TEST_F(ProgramFolderTest, OfManyWritersFromOneValueExactlyOneWins) {
  constexpr int kWriters = 6;
  for (int round = 0; round < 4; ++round) {
    // Taken once per round, before the threads start, so the six share one starting point. The
    // winner leaves a new text, so the next round needs a new stamp.
    const std::string from = stamp_now("general", "firma");
    std::atomic<int> ready{0};
    // Starts as Failed, so a result that was never stored fails the Stale check below. Each thread
    // writes only its own element, which needs no lock.
    std::vector<tlv::SettingWritten> outcome(kWriters, tlv::SettingWritten::Failed);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        // Each thread counts itself in and spins until all six have arrived, so that the writes
        // collide instead of running one after another.
        ++ready;
        while (ready.load() < kWriters) std::this_thread::yield();
        const std::vector<tlv::SettingChange> change{
            {"general", "firma", "r" + std::to_string(round) + "w" + std::to_string(w), from}};
        outcome[static_cast<std::size_t>(w)] = tlv::settings_write(change)[0];
      });
    }
    // Joining comes before outcome is read and before the locals captured by reference go away.
    for (auto& t : writers) t.join();
    int saved = 0;
    std::string winner;
    for (int w = 0; w < kWriters; ++w) {
      if (outcome[static_cast<std::size_t>(w)] == tlv::SettingWritten::Saved) {
        ++saved;
        // Rebuilt as the writer built it, for example r2w4 for round 2 and writer 4, so the stored
        // text must come from the thread that was told Saved.
        winner = "r" + std::to_string(round) + "w" + std::to_string(w);
      } else {
        EXPECT_EQ(outcome[static_cast<std::size_t>(w)], tlv::SettingWritten::Stale);
      }
    }
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(value_now("general", "firma"), winner);
  }
}
