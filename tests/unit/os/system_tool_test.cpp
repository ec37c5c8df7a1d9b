// The runner of the system's own tools against a real one: the command
// interpreter from the system folder, under wine for the Windows build.
#include <gtest/gtest.h>

#include <filesystem>

#include "os/system_tool.h"

namespace {

using namespace tlv::os;

#ifdef _WIN32
TEST(SystemTool, RunsFromTheSystemFolderAndCollectsBothStreams) {
  const std::filesystem::path cmd = system_program("cmd.exe");
  EXPECT_TRUE(cmd.is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(cmd)) << cmd.string();
  const ProcessOutput out = run_system_tool(cmd, {"/c", "echo salida& echo ñandú 1>&2& exit /b 3"});
  EXPECT_EQ(out.code, 3);
  EXPECT_NE(out.text.find("salida"), std::string::npos) << out.text;
  EXPECT_LT(out.text.find("salida"), out.text.find("and")) << "standard output comes first";
}

TEST(SystemTool, MissingToolIsCodeMinusOneWithTheReason) {
  const ProcessOutput out = run_system_tool(system_program("no-existe-tlv.exe"), {});
  EXPECT_EQ(out.code, -1);
  EXPECT_FALSE(out.text.empty());
}
#else
TEST(SystemTool, SchtasksIsWindowsOnly) { EXPECT_EQ(run_schtasks({"/Query"}).code, -1); }
#endif

}  // namespace
