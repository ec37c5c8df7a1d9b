// The recorder found through the process table: a copy of a harmless
// program named like the recorder runs in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>

#include "base/settings.h"
#include "common/clock.h"
#include "fixture.h"
#include "os/process.h"

namespace fs = std::filesystem;
namespace os = tlv::os;
using tlv::test::ProgramFolderTest;

TEST_F(ProgramFolderTest, RunningRecorderGivesItsFolder) {
  auto sleep = os::find_on_path("sleep");
  ASSERT_TRUE(sleep);
  fs::path install = root() / "Instalado Mirvo";
  fs::create_directories(install);
  fs::copy_file(*sleep, install / "Mirvo.exe");

  ASSERT_TRUE(tlv::setting_set("general", "mirvo", ""));
  EXPECT_FALSE(tlv::sibling_running());

  os::SpawnOptions options;
  options.program = install / "Mirvo.exe";
  options.args = {"60"};
  options.out = os::OutputMode::Discard;
  options.err = os::OutputMode::Discard;
  auto child = os::spawn(options);
  ASSERT_TRUE(child) << child.error();

  // Wait until the process table shows the new name (a hang bound).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!tlv::sibling_running() && std::chrono::steady_clock::now() < deadline) {
    tlv::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(tlv::sibling_running());
  EXPECT_EQ(tlv::sibling_folder(), install);
  EXPECT_EQ(tlv::sibling_exe_path(), install / "Mirvo.exe");

  // The setting still comes first.
  ASSERT_TRUE(tlv::setting_set("general", "mirvo", tlv::path_to_utf8(root() / "otra")));
  EXPECT_EQ(tlv::sibling_folder(), root() / "otra");

  EXPECT_TRUE(os::process_terminate(os::pid(*child)));
  EXPECT_TRUE(os::wait(*child, std::chrono::seconds(30)));
  EXPECT_FALSE(tlv::sibling_running());
}
