// Reads and replacements of one file take turns; other files never wait.
#include "base/path_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/files.h"
#include "fixture.h"
#include "os/process.h"

namespace fs = std::filesystem;
using tlv::PathLockHold;
using tlv::test::ProgramFolderTest;

namespace {

// Generous bounds that only end a broken run; nothing here measures time.
constexpr auto kNeverThisLong = std::chrono::minutes(5);
// How long a replacement that must wait is watched: a correct run can only
// pass, however busy the machine.
constexpr auto kWatch = std::chrono::milliseconds(200);

}  // namespace

TEST_F(ProgramFolderTest, AReadInProgressBlocksOnlyItsOwnFile) {
  const fs::path a = root() / "a.json";
  const fs::path b = root() / "b.json";
  write(a, "viejo");
  write(b, "viejo");
  std::future<tlv::Status> save_a;
  {
    // A read of a.json is under way; this spelling names the same file.
    PathLockHold reading(root() / "sub" / ".." / "a.json", PathLockHold::Mode::Read);

    auto save_b = std::async(std::launch::async, [&] { return tlv::write_file_atomic(b, "nuevo"); });
    ASSERT_EQ(save_b.wait_for(kNeverThisLong), std::future_status::ready);
    EXPECT_TRUE(save_b.get());
    // Another read of a.json shares the turn.
    auto read_a = std::async(std::launch::async, [&] { return tlv::read_file_bytes(a); });
    ASSERT_EQ(read_a.wait_for(kNeverThisLong), std::future_status::ready);
    EXPECT_EQ(read_a.get().value_or(""), "viejo");

    save_a = std::async(std::launch::async, [&] { return tlv::write_file_atomic(a, "nuevo"); });
    EXPECT_EQ(save_a.wait_for(kWatch), std::future_status::timeout);
  }
  ASSERT_EQ(save_a.wait_for(kNeverThisLong), std::future_status::ready);
  EXPECT_TRUE(save_a.get());
  EXPECT_EQ(read(a), "nuevo");
  EXPECT_EQ(read(b), "nuevo");
  EXPECT_EQ(tlv::path_lock_entries_for_tests(), 0u);
}

#ifndef _WIN32
// A read that really hangs: a named pipe without a writer blocks its reader.
TEST_F(ProgramFolderTest, ASlowReadDoesNotHoldUpTheSaveOfAnotherFile) {
  const fs::path pipe = root() / "lento";
  tlv::os::SpawnOptions mkfifo;
  mkfifo.program = "mkfifo";
  mkfifo.args = {tlv::path_to_utf8(pipe)};
  auto made = tlv::os::run_capture(mkfifo, kNeverThisLong);
  ASSERT_TRUE(made && made->exit_code == 0);

  auto slow = std::async(std::launch::async, [&] { return tlv::read_file_bytes(pipe); });
  // The reader has its file's lock entry (nothing else uses one here).
  const auto give_up = std::chrono::steady_clock::now() + kNeverThisLong;
  while (tlv::path_lock_entries_for_tests() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  ASSERT_EQ(tlv::path_lock_entries_for_tests(), 1u);

  auto save = std::async(std::launch::async,
                         [&] { return tlv::write_file_atomic(root() / "estado.json", "{}"); });
  const bool saved = save.wait_for(kNeverThisLong) == std::future_status::ready;
  const bool read_still_blocked = slow.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  { std::ofstream writer(pipe, std::ios::binary); writer << "fin"; }  // lets the read end
  ASSERT_TRUE(saved);
  EXPECT_TRUE(read_still_blocked);
  EXPECT_TRUE(save.get());
  EXPECT_EQ(slow.get().value_or(""), "fin");
  EXPECT_EQ(tlv::path_lock_entries_for_tests(), 0u);
}
#endif
