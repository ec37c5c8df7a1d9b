/*
 * Checks what open_action opens, selects or starts for a request, and what it refuses. The fixture
 * gives it a shell that records calls instead of making them, so a test looks at both the reply
 * and the recorded calls: a refusal must leave no call behind. A temporary install supplies the
 * folders, and the output folder is set before each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/folders.h"
#include "base/settings.h"
#include "common/identity.h"
#include "handlers/handlers.h"
#include "temp_install.h"
#include "os/launch.h"
#include "os/shell.h"

namespace tlv::handlers {
namespace {

namespace fs = std::filesystem;
using testing_support::TempInstall;

// Stands in for the shell: records what would have been opened or started.
struct RecordingShell {
  std::vector<std::string> opened;
  std::vector<std::string> selected;
  struct Start {
    fs::path program;
    std::vector<std::string> args;
    fs::path cwd;
  };
  std::vector<Start> started;
  // What the callbacks return; false plays a shell that fails.
  bool answer = true;

  // The callbacks keep a pointer to this object, so it must outlive the result and stay where it
  // is.
  OpenSystem system() {
    return OpenSystem{
        [this](const std::string& t) {
          opened.push_back(t);
          return answer;
        },
        [this](const std::string& p) {
          selected.push_back(p);
          return answer;
        },
        [this](const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
          started.push_back({program, args, cwd});
          return answer;
        }};
  }
};

struct OpenFixture : ::testing::Test {
  TempInstall install;
  RecordingShell shell;
  // Built from install.root, so it must be declared after install.
  fs::path out = install.root / "Salida";

  void SetUp() override {
    // Sets the folder's path without making the folder, which the test for "salida" relies on.
    ASSERT_TRUE(setting_set("general", "carpeta_salida", path_to_utf8(out)));
  }
  // Also holds every reply to a single member, "ok"; at() throws if that member has another name.
  bool open(const Json& body) {
    const Json reply = open_action(body, shell.system());
    EXPECT_EQ(reply.size(), 1u);
    return reply.at("ok").get<bool>();
  }
};

TEST_F(OpenFixture, UrlOnlyHttpsAndMailto) {
  struct Case {
    Json url;
    bool ok;
  };
  // The scheme is matched exactly from the first character: capitals or a leading space are
  // refused, as is a number in place of text.
  const Case cases[] = {
      {"https://fendrel.app/x", true},
      {"mailto:alguien@example.com", true},
      {"HTTPS://fendrel.app", false},
      {"http://fendrel.app", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {" https://fendrel.app", false},
      {"", false},
      {Json(5), false},
      {Json(), false},
  };
  for (const Case& c : cases) {
    // The recorder is shared by the cases, so the count below would otherwise include earlier
    // ones.
    shell.opened.clear();
    Json body = {{"what", "url"}};
    // The null case stands for a request with no url member at all.
    if (!c.url.is_null()) body["url"] = c.url;
    EXPECT_EQ(open(body), c.ok) << c.url.dump();
    EXPECT_EQ(shell.opened.size(), c.ok ? 1u : 0u) << c.url.dump();
    if (c.ok) {
      EXPECT_EQ(shell.opened[0], c.url.get<std::string>());
    }
  }
}

// A missing, differently cased or non-text "what", and a body that is not an object, give a plain
// refusal rather than an exception.
TEST_F(OpenFixture, UnknownOrMalformedWhat) {
  EXPECT_FALSE(open(Json::object()));
  EXPECT_FALSE(open(Json{{"what", "LOG"}}));
  EXPECT_FALSE(open(Json{{"what", 3}}));
  EXPECT_FALSE(open(Json::array()));
  EXPECT_TRUE(shell.opened.empty());
}

TEST_F(OpenFixture, FixedTargets) {
  EXPECT_TRUE(open(Json{{"what", "log"}}));
  EXPECT_TRUE(open(Json{{"what", "sitio"}}));
  EXPECT_TRUE(open(Json{{"what", "donar"}}));
  EXPECT_TRUE(open(Json{{"what", "paypal"}}));
  EXPECT_TRUE(open(Json{{"what", "gemini"}}));
  EXPECT_TRUE(open(Json{{"what", "clips"}}));
  // The indexes below follow the order of the calls above.
  ASSERT_EQ(shell.opened.size(), 6u);
  EXPECT_EQ(shell.opened[0], path_to_utf8(data_dir() / "tolvana.log"));
  EXPECT_EQ(shell.opened[1], kSiteUrl);
  EXPECT_EQ(shell.opened[4], "https://aistudio.google.com/apikey");
  EXPECT_EQ(shell.opened[5], path_to_utf8(clips_folder()));
  // A known target is not enough for success: the reply carries the shell's own answer.
  shell.answer = false;
  EXPECT_FALSE(open(Json{{"what", "sitio"}}));
}

TEST_F(OpenFixture, SalidaCreatesTheFolder) {
  // Makes sure the folder seen afterwards was made by the action and not by the setup.
  ASSERT_FALSE(fs::exists(out));
  EXPECT_TRUE(open(Json{{"what", "salida"}}));
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_EQ(shell.opened.at(0), path_to_utf8(out));
}

TEST_F(OpenFixture, ArchivoSelectsOnlyInsideTheOutputFolder) {
  TempInstall::write(out / "v.mp4", "v");
  // The folder's name begins with that of the output folder, so comparing paths as plain text by
  // prefix would let it through.
  TempInstall::write(install.root / "SalidaOtra" / "v.mp4", "v");
  const std::string inside = path_to_utf8(out) + "/v.mp4";
  EXPECT_TRUE(open(Json{{"what", "archivo"}, {"path", inside}}));
  // The path reaches the shell as it was given, forward slash included.
  EXPECT_EQ(shell.selected, std::vector<std::string>{inside});
  EXPECT_FALSE(open(
      Json{{"what", "archivo"}, {"path", path_to_utf8(install.root / "SalidaOtra" / "v.mp4")}}));
  EXPECT_FALSE(open(Json{{"what", "archivo"}}));
  EXPECT_EQ(shell.selected.size(), 1u);
  // Explorer's argument needs backslashes, and quotes around the path alone, not around the
  // switch.
  EXPECT_EQ(os::explorer_select_argument("C:/Videos/Tolvana/v.mp4"),
            "/select,\"C:\\Videos\\Tolvana\\v.mp4\"");
}

// The last ending decides, whatever its case: V.MP4 opens, malo.mp4.cmd does not. The file must
// also exist and be a regular one, so the folder and the missing name are refused in spite of
// their .mp4.
TEST_F(OpenFixture, ReproducirOpensOnlyTheProgramsOwnOutputs) {
  for (const char* name :
       {"v.mp4", "v.jpg", "v.txt", "V.MP4", "malo.exe", "malo.bat", "malo.lnk", "malo.mp4.cmd"}) {
    TempInstall::write(out / name, "x");
  }
  fs::create_directories(out / "carpeta.mp4");
  struct Case {
    const char* name;
    bool ok;
  };
  for (const Case& c :
       {Case{"v.mp4", true}, Case{"v.jpg", true}, Case{"v.txt", true}, Case{"V.MP4", true},
        Case{"malo.exe", false}, Case{"malo.bat", false}, Case{"malo.lnk", false},
        Case{"malo.mp4.cmd", false}, Case{"carpeta.mp4", false}, Case{"falta.mp4", false}}) {
    shell.opened.clear();
    const std::string path = path_to_utf8(out / c.name);
    EXPECT_EQ(open(Json{{"what", "reproducir"}, {"path", path}}), c.ok) << c.name;
    EXPECT_EQ(shell.opened.size(), c.ok ? 1u : 0u) << c.name;
  }
}

TEST_F(OpenFixture, MirvoNeedsTheRecordersProgram) {
  const fs::path mirvo = install.root / "Mirvo";
  fs::create_directories(mirvo);
  ASSERT_TRUE(setting_set("general", "mirvo", path_to_utf8(mirvo)));
  EXPECT_FALSE(open(Json{{"what", "mirvo"}}));
  fs::create_directories(mirvo / "Mirvo.exe");  // a folder is not the program
  EXPECT_FALSE(open(Json{{"what", "mirvo"}}));
  // The folder has to go before a file can take its name.
  fs::remove(mirvo / "Mirvo.exe");
  TempInstall::write(mirvo / "Mirvo.exe", "MZ");
  EXPECT_TRUE(open(Json{{"what", "mirvo"}}));
  // One start in all, so the two refusals above started nothing.
  ASSERT_EQ(shell.started.size(), 1u);
  EXPECT_EQ(shell.started[0].program, mirvo / "Mirvo.exe");
  EXPECT_EQ(shell.started[0].args, std::vector<std::string>{"--visor"});
  EXPECT_EQ(shell.started[0].cwd, mirvo);
}

TEST_F(OpenFixture, DesinstalarStartsTheProgramItself) {
  // Refused while the install has no program file to start.
  EXPECT_FALSE(open(Json{{"what", "desinstalar"}}));
  TempInstall::write(install.root / path_from_utf8(kExeFileName), "MZ");
  EXPECT_TRUE(open(Json{{"what", "desinstalar"}}));
  ASSERT_EQ(shell.started.size(), 1u);
  EXPECT_EQ(shell.started[0].args, std::vector<std::string>{"--uninstall"});
  EXPECT_EQ(shell.started[0].cwd, install.root);
}

}  // namespace
}  // namespace tlv::handlers

namespace tlv::handlers {
namespace {

// The link's name ends in .mp4 but it leads to an .exe: the refusal shows that the target's ending
// counts, not just the link's.
TEST_F(OpenFixture, ReproducirLooksThroughLinks) {
  TempInstall::write(out / "malo.exe", "MZ");
  std::error_code ec;
  std::filesystem::create_symlink(out / "malo.exe", out / "disfraz.mp4", ec);
  // Windows may deny making links to an ordinary user; without one there is nothing to check.
  if (ec) GTEST_SKIP() << "links cannot be made here";
  EXPECT_FALSE(open(Json{{"what", "reproducir"}, {"path", path_to_utf8(out / "disfraz.mp4")}}));
  EXPECT_TRUE(shell.opened.empty());
}

}  // namespace
}  // namespace tlv::handlers
