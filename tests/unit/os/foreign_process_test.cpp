// Looking at another running process from outside, as the app window and
// the status do: the process list, its image path, its command line, and
// ending it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "appwin/appwin_platform.h"
#include "os/process.h"
#include "os/system.h"

namespace {

namespace fs = std::filesystem;
using namespace tlv::os;
using Clock = std::chrono::steady_clock;

class ForeignProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    SpawnOptions o;
    o.program = TLV_CMDLINE_CHILD;
    o.args = {"--esperar", "a b", "Ñandú"};
    o.out = OutputMode::Discard;
    o.err = OutputMode::Discard;
    auto c = spawn(o);
    ASSERT_TRUE(c) << c.error();
    child_ = *c;
    id_ = pid(child_);
    // The child shows up once the system has it running; poll with a deadline.
    const auto deadline = Clock::now() + std::chrono::minutes(1);
    while (Clock::now() < deadline && !listed()) std::this_thread::yield();
    ASSERT_TRUE(listed());
  }
  void TearDown() override {
    if (child_) kill(child_);
  }
  bool listed() const {
    for (const auto& p : process_list()) {
      if (p.pid == id_) return fs::path(p.exe_name).stem() == "tlv_cmdline_child";
    }
    return false;
  }
  ChildHandle child_;
  std::uint32_t id_ = 0;
};

TEST_F(ForeignProcess, ImagePathAndEnd) {
  auto image = process_image_path(id_);
  ASSERT_TRUE(image);
  EXPECT_TRUE(fs::equivalent(*image, fs::path(TLV_CMDLINE_CHILD)));
  EXPECT_TRUE(process_terminate(id_));
  const auto code = wait(child_, std::chrono::minutes(1));
  ASSERT_TRUE(code);
#ifdef _WIN32
  EXPECT_EQ(*code, 0);  // ended from outside with exit code 0
#endif
  EXPECT_FALSE(listed());
}

TEST_F(ForeignProcess, CommandLine) {
  auto line = tlv::appwin::platform::process_command_line(id_);
#ifdef _WIN32
  // wine 8 does not know the command-line information class (it answers
  // STATUS_INVALID_INFO_CLASS); Windows 8.1 and later do.
  if (!line) GTEST_SKIP() << "the system gives no command lines of other processes";
#endif
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("--esperar"), std::string::npos) << *line;
  EXPECT_NE(line->find("a b"), std::string::npos) << *line;
  EXPECT_NE(line->find("Ñandú"), std::string::npos) << *line;
}

}  // namespace
