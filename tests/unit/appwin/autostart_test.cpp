// Start with the system on Linux: the XDG autostart entry, in a temporary
// configuration folder.
#include "autostart/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "os/system.h"

namespace tlv::autostart {
namespace {
namespace fs = std::filesystem;
using namespace tlv::os;

// Points the home, configuration and program folders at a fresh temporary folder, so that the
// tests never touch the user's own autostart entry. The old values are read as members, before
// SetUp replaces them.
class Autostart : public ::testing::Test {
 protected:
  fs::path root = fs::temp_directory_path() / path_from_utf8("tlv_autostart_" + random_id());
  std::optional<std::string> old_home = env_get("HOME");
  std::optional<std::string> old_config = env_get("XDG_CONFIG_HOME");

  void SetUp() override {
    fs::create_directories(root);
    env_set("HOME", path_to_utf8(root / "home"));
    env_set("XDG_CONFIG_HOME", path_to_utf8(root / "config"));
    set_exe_dir_for_tests(root / "Mi Tolvana");
  }
  void TearDown() override {
    if (old_home) env_set("HOME", *old_home);
    // A variable that was absent has to be removed again; setting it to an empty text would not be
    // the same state.
    if (old_config) {
      env_set("XDG_CONFIG_HOME", *old_config);
    } else {
      env_unset("XDG_CONFIG_HOME");
    }
    // With an error code a failed removal is ignored instead of throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

TEST_F(Autostart, EntryIsWrittenQueriedAndRemoved) {
  const fs::path entry = root / "config" / "autostart" / "tolvana.desktop";
  EXPECT_EQ(xdg_autostart_file(), entry);
  EXPECT_EQ(json_compact(autostart_status()), R"({"supported":true,"enabled":false,"msg":""})");

  Json on = autostart_set(true);
  EXPECT_EQ(
      json_compact(on),
      R"({"ok":true,"msg":"Tolvana se abrirá en la bandeja del sistema al iniciar Windows.","enabled":true})");
  // A missing file reads as empty text, so the searches below fail cleanly.
  const std::string text = read_file_bytes(entry).value_or("");
  // Exec names the program really running, here the test itself, while Path takes the replaced
  // folder. Exec needs quoting; Path holds the space in the folder name as it is.
  EXPECT_NE(
      text.find("Exec=" + desktop_exec_quote(path_to_utf8(*executable_path())) + " --startup\n"),
      std::string::npos);
  EXPECT_NE(text.find("Path=" + path_to_utf8(root / "Mi Tolvana") + "\n"), std::string::npos);
  EXPECT_TRUE(autostart_status()["enabled"].get<bool>());

  const std::string off_text =
      R"({"ok":true,"msg":"Tolvana ya no se abrirá al iniciar Windows.","enabled":false})";
  EXPECT_EQ(json_compact(autostart_set(false)), off_text);
  EXPECT_FALSE(fs::exists(entry));
  // Already off: still a success.
  EXPECT_EQ(json_compact(autostart_set(false)), off_text);
}

TEST_F(Autostart, ARelativeConfigFolderIsIgnored) {
  env_set("XDG_CONFIG_HOME", "relativo/config");
  EXPECT_EQ(xdg_autostart_file(), root / "home" / ".config" / "autostart" / "tolvana.desktop");
}

TEST_F(Autostart, WithoutPowershellTheRunnerSaysSo) {
  const auto old_path = env_get("PATH");
  // The folder holds no programs, so PowerShell is not found even on a machine that has it. PATH
  // is put back before the checks.
  env_set("PATH", path_to_utf8(root));
  ProcessOutput out = run_powershell({"-Command", "exit 0"});
  env_set("PATH", old_path.value_or("/usr/bin:/bin"));
  EXPECT_EQ(out.code, -1);
  EXPECT_FALSE(out.text.empty());
  EXPECT_EQ(run_schtasks({"/Query", "/TN", "Tolvana"}).code, -1);
}

TEST_F(Autostart, RunnerDrainsBothStreamsAndStopsAHungTool) {
  // Each stream gets more than 100 KB, above the usual 64 KB of a Linux pipe. A runner that read
  // one stream to its end before the other would leave the script blocked on the full one.
  const fs::path tool = root / "tool.sh";
  ASSERT_TRUE(
      write_file_atomic(tool,
                        "#!/bin/sh\n"
                        "i=0; while [ $i -lt 3000 ]; do\n"
                        "  echo salida-$i-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
                        "  echo error-$i-yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy >&2\n"
                        "  i=$((i+1)); done\n"
                        "printf '\\377'\n"
                        "[ \"$1\" = colgar ] && exec /bin/sleep 600\n"
                        "exit 3\n")
          .has_value());
  fs::permissions(tool, fs::perms::owner_all);
  ProcessOutput out = run_system_tool(tool, {});
  EXPECT_EQ(out.code, 3);
  EXPECT_TRUE(out.text.starts_with("salida-0-"));
  EXPECT_NE(out.text.find("salida-2999-"), std::string::npos);
  // The byte 0xFF is not valid UTF-8 and becomes the three bytes of U+FFFD. The literal is split
  // because the "e" of "error" would be read as part of the hex escape.
  EXPECT_NE(out.text.find("\xEF\xBF\xBD"
                          "error-0-"),
            std::string::npos);  // replaced byte, then stderr
  EXPECT_NE(out.text.find("error-2999-"), std::string::npos);

  // exec makes the sleep take over the shell's process, so ending that one process also closes
  // both pipes. A sleep left behind as a child would hold them open.
  ProcessOutput hung = run_system_tool(tool, {"colgar"}, std::chrono::seconds(2));
  EXPECT_EQ(hung.code, -1);
  EXPECT_TRUE(hung.text.ends_with("(no terminó a tiempo)"));
}

}  // namespace
}  // namespace tlv::autostart
