#include "os/file_lock.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tlv::os
