// A write through a link changes the file it leads to and keeps the link, on
// every system: on Windows the platform layer finds the link's end (wine's
// links are the host's, which its file attributes do not show).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "os/entry_kind.h"
#include "os/final_path.h"
#include "support/links.h"
#include "support/program_folder.h"

namespace {

namespace fs = std::filesystem;
using tlv::test::read_bytes;
using tlv::test::write_bytes;

TEST(LinkWrite, TheLinkedFileGetsTheBytesAndTheLinkStays) {
  tlv::test::ProgramFolder program("tlv_link_write_");
  const fs::path root = *tlv::os::final_path(program.path());
  const fs::path target = root / "otra" / "sitio" / "tolvana.ini";
  write_bytes(target, "antes");
  fs::create_directories(root / "data");
  const fs::path link = root / "data" / "tolvana.ini";
  if (!tlv::test::make_link(target, link)) GTEST_SKIP() << "no links here";

  ASSERT_TRUE(tlv::write_file_atomic(link, "después"));
  EXPECT_EQ(read_bytes(target), "después");
  EXPECT_EQ(*tlv::read_file_bytes(link), "después");
  // Still a link to the same file: a plain file in its place would have
  // left the target with its old bytes.
  EXPECT_EQ(tlv::os::final_path(link), target);
  ASSERT_TRUE(tlv::write_file_atomic(target, "otra vez"));
  EXPECT_EQ(*tlv::read_file_bytes(link), "otra vez");
  // A plain file is written in its own place.
  ASSERT_TRUE(tlv::write_file_atomic(root / "data" / "propio.json", "{}"));
  EXPECT_EQ(tlv::os::entry_kind(root / "data" / "propio.json"), tlv::os::EntryKind::file);
}

}  // namespace
