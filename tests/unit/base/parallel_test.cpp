/*
 * Tests work done in bulk: parallel_for must run its function once for each index and still report
 * a failure, and file_stamps_in must answer for a list of names as file_stamp does one at a time.
 * The first two tests count calls with atomics, since pieces may run at once. The last one uses
 * real files under the fixture's root.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "base/parallel.h"
#include "os/file_stamp.h"
#include "fixture.h"

namespace fs = std::filesystem;
using tlv::test::ProgramFolderTest;

TEST(Parallel, EveryIndexOnceForAnyThreadCount) {
  for (std::size_t count : {0u, 1u, 7u, 1000u}) {
    for (std::size_t threads : {1u, 3u, 16u}) {
      std::vector<std::atomic<int>> hits(count);
      tlv::parallel_for(count, threads, [&](std::size_t i) { ++hits[i]; });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1) << count << " " << i;
    }
  }
}

TEST(Parallel, AFailingPieceIsThrownAfterTheOthersRan) {
  std::atomic<int> done{0};
  EXPECT_THROW(tlv::parallel_for(50, 4,
                                 [&](std::size_t i) {
                                   if (i == 3) throw std::runtime_error("pieza");
                                   ++done;
                                 }),
               std::runtime_error);
  // Index 3 throws before it counts itself, so 50 pieces leave 49: the failure stops none of the
  // others.
  EXPECT_EQ(done.load(), 49);
}

TEST_F(ProgramFolderTest, StampsInAFolderMatchOneByOne) {
  const fs::path folder = root() / "carpeta";
  fs::create_directories(folder / "sub");
  tlv::write_file_atomic(folder / "a.mp4", "12345").value();
  tlv::write_file_atomic(folder / "Peña ñ.json", "{}").value();
  const std::vector<fs::path> names = {"a.mp4", "falta.json", tlv::path_from_utf8("Peña ñ.json"),
                                       "sub", folder / "a.mp4"};
  const auto stamps = tlv::os::file_stamps_in(folder, names);
  ASSERT_EQ(stamps.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Stamps come in the order of names. Joining folder with an absolute path gives that path
    // alone, so the last name must be stamped as it stands.
    EXPECT_EQ(stamps[i], tlv::os::file_stamp(folder / names[i])) << i;
  }
  EXPECT_TRUE(stamps[0].exists && stamps[0].regular);
  EXPECT_EQ(stamps[0].size, 5u);
  EXPECT_FALSE(stamps[1].exists);
  EXPECT_TRUE(stamps[3].exists && !stamps[3].regular);
  // A missing folder: every stamp says missing.
  const auto missing = tlv::os::file_stamps_in(root() / "no_existe", {"a.mp4", "b"});
  EXPECT_FALSE(missing[0].exists || missing[1].exists);
}
