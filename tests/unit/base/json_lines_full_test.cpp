// An append to a JSON-lines log that does not fit (a full disk) is taken
// back: the log keeps the bytes it had, and the next append is whole. The
// disk is made full by a file size limit on this process: a write past it
// lands up to the limit and then fails, as on a disk that ran out of room.
#include <sys/resource.h>

#include <csignal>

#include <gtest/gtest.h>

#include "fixture.h"

namespace fs = std::filesystem;
using tlv::test::ProgramFolderTest;

namespace {

const std::string kRecord = R"({"archivo":"C:\\salida\\video_vertical.mp4","duracion":12.3})";

// Files of this process may grow up to `limit` bytes while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // A write past the limit fails instead of ending the process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    lower.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

}  // namespace

TEST_F(ProgramFolderTest, AJsonLinesAppendThatDoesNotFitLeavesTheLogAsItWas) {
  struct Case {
    const char* name;
    std::string before;
    std::size_t room;  // bytes the disk takes beyond `before`
  };
  const Case cases[] = {
      {"a piece of the record fits", "{\"a\":1}\n", 20},
      {"nothing fits", "{\"a\":1}\n", 0},
      {"after a torn line, only the line end fits", "{\"a\":1}\n{\"a\":", 1},
      {"new file, a piece fits", "", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root() / "salida" / "exportados.jsonl";
    fs::remove(file);
    if (!c.before.empty()) write(file, c.before);
    fs::create_directories(file.parent_path());
    {
      FileSizeLimit full(c.before.size() + c.room);
      EXPECT_FALSE(tlv::json_lines_append(file, kRecord));
    }
    EXPECT_EQ(read(file), c.before);
    // Room again: the next record is whole and reads back.
    ASSERT_TRUE(tlv::json_lines_append(file, kRecord));
    const std::vector<tlv::Json> values = tlv::json_lines_read(file);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), tlv::Json::parse(kRecord));
    EXPECT_EQ(values.size(), c.before.starts_with("{\"a\":1}") ? 2u : 1u);
  }
}
