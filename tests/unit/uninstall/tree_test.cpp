/*
 * Runs the uninstaller's folder walks over real temporary trees. One walk counts files and reports
 * whether it saw everything, which decides if the user is asked about videos; the other lists
 * entries that are not the program's own. Each test builds its tree in a TempDir that removes it
 * at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "uninstall/uninstall.h"

namespace tlv::uninstall {
namespace {
namespace fs = std::filesystem;

struct TempDir {
  fs::path path = fs::temp_directory_path() / ("tlv_uninstall_" + random_id());
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    std::error_code ec;
    // A folder without permissions cannot be emptied, so access comes back before remove_all.
    // Where "v/locked" does not exist, the error lands in ec and is ignored.
    fs::permissions(path / "v" / "locked", fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
};

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(Tree, CountsFilesBelowAFolder) {
  TempDir t;
  touch(t.path / "v" / "a.mp4");
  touch(t.path / "v" / "b.jpg");
  touch(t.path / "v" / "sub" / "c.txt");
  fs::create_directories(t.path / "v" / "empty");
  const FileCount count = tree_file_count(t.path / "v");
  EXPECT_EQ(count.files, 3u);
  EXPECT_TRUE(count.complete);
  const FileCount missing = tree_file_count(t.path / "nope");
  // A missing folder gives zero files but not a complete count, so it is not mistaken for an empty
  // one.
  EXPECT_EQ(missing.files, 0u);
  EXPECT_FALSE(missing.complete);
}

#ifndef _WIN32
TEST(Tree, LinksAreFollowedButLoopsEnd) {
  TempDir t;
  touch(t.path / "v" / "a.mp4");
  touch(t.path / "elsewhere" / "b.mp4");
  fs::create_directory_symlink(t.path / "elsewhere", t.path / "v" / "link");
  fs::create_directory_symlink(t.path / "v", t.path / "v" / "loop");
  const FileCount count = tree_file_count(t.path / "v");
  // a.mp4 and, through the link, b.mp4. The loop leads back to v, whose files must not be counted
  // twice.
  EXPECT_EQ(count.files, 2u);
}

TEST(Tree, AFolderThatCannotBeListedMakesTheCountIncomplete) {
  TempDir t;
  touch(t.path / "v" / "locked" / "a.mp4");
  fs::permissions(t.path / "v" / "locked", fs::perms::none);
  std::error_code ec;
  // A user such as root can list the folder despite its permissions, and then there is nothing to
  // test.
  if (fs::directory_iterator(t.path / "v" / "locked", ec); !ec) {
    GTEST_SKIP() << "permissions are not enforced for this user";
  }
  const FileCount count = tree_file_count(t.path / "v");
  EXPECT_FALSE(count.complete);
  EXPECT_TRUE(videos_need_question(count));
}
#endif

TEST(Tree, ForeignEntriesIgnoreLetterCase) {
  TempDir t;
  touch(t.path / "TOLVANA.EXE");
  fs::create_directories(t.path / "Data");
  touch(t.path / "mio.txt");
  fs::create_directories(t.path / "Proyectos");
  auto names = unlisted_dir_entries(t.path, {"tolvana.exe", "data", "tools"});
  // Directory order is unspecified. Sorted by bytes, the capital P comes before the small m.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Proyectos", "mio.txt"}));
  EXPECT_TRUE(unlisted_dir_entries(t.path / "nope", {}).empty());
}

}  // namespace
}  // namespace tlv::uninstall
