#include "os/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_folder.h"

namespace tlv::os {
namespace {

int read_count(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  int n = 0;
  in >> n;
  return n;
}

// Threads that each take the lock through their own opening of the lock
// file, as two copies of the program do, count up a number in a file by
// reading, adding and rewriting it: no increment may be lost.
TEST(FileLock, ReadModifyWritesTakeTurns) {
  test::ProgramFolder folder("tlv_file_lock_");
  const auto lock_path = folder.path() / "cuenta.lock";
  const auto count_path = folder.path() / "cuenta.txt";
  std::ofstream(count_path, std::ios::binary) << 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto lock = file_lock_take(lock_path);
        if (!lock) {
          errors[t] = lock.error();
          return;
        }
        const int n = read_count(count_path);
        std::ofstream(count_path, std::ios::binary | std::ios::trunc) << n + 1;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  EXPECT_EQ(read_count(count_path), kThreads * kRounds);
  EXPECT_TRUE(std::filesystem::is_regular_file(lock_path));
}

// Moved and reassigned locks let go exactly once; a lock in a folder that
// does not exist is an error, not a wait.
TEST(FileLock, MovesAndErrors) {
  test::ProgramFolder folder("tlv_file_lock_");
  const auto lock_path = folder.path() / "x.lock";
  {
    auto first = file_lock_take(lock_path);
    ASSERT_TRUE(first) << first.error();
    FileLock held = std::move(*first);
    FileLock other;
    other = std::move(held);
  }
  auto again = file_lock_take(lock_path);
  ASSERT_TRUE(again) << again.error();
  *again = FileLock();
  EXPECT_TRUE(file_lock_take(lock_path));
  auto missing = file_lock_take(folder.path() / "no" / "x.lock");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No se pudo abrir el archivo de bloqueo"), std::string::npos);
}

// A holder that keeps the lock (a copy stopped while it held it) is waited
// for a bounded time, then refused with the text that says another copy is
// saving; once it lets go, the lock is had again. Without a bound the wait
// lasts until the holder lets go.
TEST(FileLock, ABoundedWaitEndsWithAnotherCopyIsSaving) {
  test::ProgramFolder folder("tlv_file_lock_");
  const auto lock_path = folder.path() / "x.lock";
  auto held = file_lock_take(lock_path);
  ASSERT_TRUE(held) << held.error();
  for (const auto limit : {std::chrono::milliseconds(0), std::chrono::milliseconds(60)}) {
    auto refused = file_lock_take(lock_path, limit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kLockBusy);
  }
  auto tried = file_lock_acquire(lock_path, false);
  ASSERT_TRUE(tried) << tried.error();
  EXPECT_FALSE(*tried);
  std::thread waiter([&] {
    auto unbounded = file_lock_take(lock_path);
    EXPECT_TRUE(unbounded) << (unbounded ? "" : unbounded.error());
  });
  *held = FileLock();
  waiter.join();
  auto again = file_lock_take(lock_path, std::chrono::milliseconds(60));
  EXPECT_TRUE(again) << (again ? "" : again.error());
}

}  // namespace
}  // namespace tlv::os
