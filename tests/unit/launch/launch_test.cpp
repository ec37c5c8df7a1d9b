/*
 * Starts real programs through start_detached and checks what they leave on disk, since a detached
 * program hands back no output. Each launch test works in its own temporary folder, removed
 * afterwards. A last test checks the text built for Explorer.
 */
#include "os/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "common/clock.h"

namespace tlv::os {
namespace {

namespace fs = std::filesystem;

struct LaunchFolder : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("tlv-launch-" + random_id());
  void SetUp() override { fs::create_directories(root); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Waits for a file that a detached program writes (a hang bound).
  std::string wait_for(const fs::path& file) {
    // A started shell may not have written yet, so the file is polled every 20 ms.
    const auto deadline = steady_now() + std::chrono::minutes(5);
    while (steady_now() < deadline) {
      // echo writes its newline last, so a file without one is still incomplete and is read again.
      if (Result<std::string> text = read_file_bytes(file); text && text->ends_with("\n")) {
        return *text;
      }
      sleep_for(std::chrono::milliseconds(20));
    }
    return "<nada>";
  }
};

TEST_F(LaunchFolder, StartsWithArgumentsInItsFolder) {
  // With sh -c, the word "sh" becomes $0 and "a b;c" becomes $1. The blank and the semicolon must
  // arrive as one argument.
  EXPECT_TRUE(
      start_detached("/bin/sh", {"-c", "echo \"$1|$(pwd)\" > hecho.txt", "sh", "a b;c"}, root));
  EXPECT_EQ(wait_for(root / "hecho.txt"), "a b;c|" + fs::canonical(root).string() + "\n");
}

TEST_F(LaunchFolder, ReportsWhatCannotStart) {
  EXPECT_FALSE(start_detached(root / "no-existe", {}));
  EXPECT_FALSE(start_detached("programa-que-no-existe-tlv", {}));
  EXPECT_FALSE(start_detached("/bin/sh", {"-c", "true"}, root / "no-hay-carpeta"));
  const fs::path not_executable = root / "texto.sh";
  ASSERT_TRUE(write_file_atomic(not_executable, "echo hola\n"));
  EXPECT_FALSE(start_detached(not_executable, {}));
}

TEST(ExplorerSelect, OneRawArgument) {
  EXPECT_EQ(explorer_select_argument("C:/Users/Ana/Videos/Tolvana/a b.mp4"),
            "/select,\"C:\\Users\\Ana\\Videos\\Tolvana\\a b.mp4\"");
}

}  // namespace
}  // namespace tlv::os
