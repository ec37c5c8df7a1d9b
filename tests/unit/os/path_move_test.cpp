// Moves that never replace and empty files made only where nothing is, with
// the system's failure told by its code: the real backend, under wine for
// the Windows build, natively on Linux.
#include "os/path_move.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "os/file_fault.h"

namespace {

namespace fs = std::filesystem;
using namespace tlv::os;

// The calls under test return nothing on success and a refusal with a fault and a text on failure.
// EXPECT_FALSE on a move or a creation therefore means that it worked.
class NoReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("tlv_move_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a broken-off run may have left, since a leftover "a.mp4" would make the move to
    // a free name fail.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a file still held open cannot fail a test
    // that has already passed.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void put(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // A missing file reads as empty text, so the comparisons with real content also show that the
  // file exists.
  static std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path root;
};

TEST_F(NoReplace, MovesToAFreeName) {
  put(root / "a.tmp", "video");
  EXPECT_FALSE(path_move_new(root / "a.tmp", root / "a.mp4"));
  // A move, not a copy: the old name must be gone once the new one holds the content.
  EXPECT_FALSE(fs::exists(root / "a.tmp"));
  EXPECT_EQ(text_of(root / "a.mp4"), "video");
}

// The same pair of files goes through both moves. The first must refuse and touch neither file,
// which leaves the source in place for the replacing move at the end.
TEST_F(NoReplace, NeverReplacesAFileAtTheName) {
  put(root / "a.tmp", "video");
  put(root / "a.mp4", "the user's");
  const auto refused = path_move_new(root / "a.tmp", root / "a.mp4");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->fault, WriteFault::exists) << refused->text;
  EXPECT_FALSE(refused->text.empty());
  // Both stay as they were.
  EXPECT_EQ(text_of(root / "a.mp4"), "the user's");
  EXPECT_EQ(text_of(root / "a.tmp"), "video");
  // The replacing move still replaces.
  EXPECT_FALSE(path_move(root / "a.tmp", root / "a.mp4"));
  EXPECT_EQ(text_of(root / "a.mp4"), "video");
}

// The fault has to tell a missing source from a taken name, and the failed move must not leave an
// empty file at the target.
TEST_F(NoReplace, AMissingSourceIsMissing) {
  const auto refused = path_move_new(root / "none.tmp", root / "b.mp4");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->fault, WriteFault::missing) << refused->text;
  EXPECT_FALSE(fs::exists(root / "b.mp4"));
}

TEST_F(NoReplace, EmptyFilesAreMadeOnlyWhereNothingIs) {
  EXPECT_FALSE(file_create_empty(root / "held.tmp.mp4"));
  EXPECT_EQ(fs::file_size(root / "held.tmp.mp4"), 0u);
  // One byte of content, so that the last check of this test can tell a refused call from one that
  // emptied the file.
  put(root / "taken.mp4", "x");
  struct Case {
    fs::path path;
    WriteFault fault;
  };
  // The first case is the empty file made above: being empty does not make a name free. The third
  // shows that a missing parent folder is reported, not created. The last name has 304 characters
  // with its extension.
  const Case cases[] = {
      {root / "held.tmp.mp4", WriteFault::exists},
      {root / "taken.mp4", WriteFault::exists},
      {root / "no-folder" / "x.mp4", WriteFault::missing},
      // Longer than any file system's name allows (255).
      {root / (std::string(300, 'n') + ".mp4"), WriteFault::name_too_long},
  };
  // The path and the system's text go into the failure message, because one loop runs all the
  // cases.
  for (const Case& c : cases) {
    const auto refused = file_create_empty(c.path);
    ASSERT_TRUE(refused) << c.path;
    EXPECT_EQ(refused->fault, c.fault) << c.path << ": " << refused->text;
  }
  EXPECT_EQ(text_of(root / "taken.mp4"), "x");
}

// The faults are told from the error code alone, with no file touched. The first group uses the
// portable codes of the standard library and runs on both systems; the second uses the numbers of
// the Windows calls.
TEST(WriteFaults, ToldByTheCode) {
  EXPECT_EQ(write_fault(std::make_error_code(std::errc::read_only_file_system)),
            WriteFault::read_only);
  EXPECT_EQ(write_fault(std::make_error_code(std::errc::permission_denied)), WriteFault::denied);
  EXPECT_EQ(write_fault(std::make_error_code(std::errc::no_space_on_device)),
            WriteFault::no_room);
  EXPECT_EQ(write_fault(std::make_error_code(std::errc::filename_too_long)),
            WriteFault::name_too_long);
  // A code without a fault of its own falls back to "other", and so does the empty code below,
  // which stands for no error at all.
  EXPECT_EQ(write_fault(std::make_error_code(std::errc::io_error)), WriteFault::other);
  EXPECT_EQ(write_fault({}), WriteFault::other);
#ifdef _WIN32
  // The system's own codes, as the Windows calls give them.
  const auto system = [](int code) { return std::error_code(code, std::system_category()); };
  // Two different system codes lead to the same fault, so a caller needs to handle a full disk
  // once.
  EXPECT_EQ(write_fault(system(112)), WriteFault::no_room);   // ERROR_DISK_FULL
  EXPECT_EQ(write_fault(system(39)), WriteFault::no_room);    // ERROR_HANDLE_DISK_FULL
  EXPECT_EQ(write_fault(system(19)), WriteFault::read_only);  // ERROR_WRITE_PROTECT
  EXPECT_EQ(write_fault(system(5)), WriteFault::denied);      // ERROR_ACCESS_DENIED
  EXPECT_EQ(write_fault(system(80)), WriteFault::exists);     // ERROR_FILE_EXISTS
  EXPECT_EQ(write_fault(system(206)), WriteFault::name_too_long);  // ERROR_FILENAME_EXCED_RANGE
#endif
}

}  // namespace
