// The whole uninstall dialog over a temporary installation: real folders,
// real processes, the real autostart entry, and scripted answers.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "autostart/autostart.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "common/clock.h"
#include "common/identity.h"
#include "uninstall/uninstall.h"
#include "os/process.h"
#include "os/system.h"

namespace tlv::uninstall {
namespace {
namespace fs = std::filesystem;

// Makes the missing parent folders and replaces a file that is already there. The stream is a
// temporary, so the file is closed and complete when the statement ends.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Every file and folder below `root` with the content of each file.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A missing root gives an empty map. Folders are entered as "<dir>", so an empty folder that
  // appears or vanishes makes a difference too, and paths are relative to the root.
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = path_to_utf8(fs::relative(it->path(), root));
    out[rel] = it->is_regular_file() ? read_file_bytes(it->path()).value_or("?") : "<dir>";
  }
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(path_to_utf8(e.path().filename()));
  // A directory iterator promises no order. Sorting goes by bytes, so capitals come before small
  // letters.
  std::sort(names.begin(), names.end());
  return names;
}

// Plays the user: each question takes the next scripted answer, and both questions and messages
// are recorded. The callbacks hold `this`, so the object has to outlive the uninstall_run call it
// is passed to.
struct FakeUi {
  std::deque<int> answers;
  std::vector<std::string> asked;
  std::vector<std::string> told;
  UninstallUi ui() {
    return UninstallUi{[this](const std::string& text, bool, bool) {
                         asked.push_back(text);
                         // An unplanned question is cancelled and not left to crash on an empty
                         // queue; the count of `asked` then gives it away.
                         if (answers.empty()) return kAnswerCancel;
                         int a = answers.front();
                         answers.pop_front();
                         return a;
                       },
                       [this](const std::string& text) { told.push_back(text); }};
  }
};

// The paths are built from one another, so `root` has to be declared first. The old environment
// values are also read here, before SetUp replaces them.
class UninstallFlow : public ::testing::Test {
 protected:
  // The random part keeps test processes running at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / path_from_utf8("tlv_flow_" + random_id());
  fs::path home = root / "home";
  fs::path prog = root / "Juegos" / "Tolvana";
  fs::path outside = root / "outside";
  fs::path videos = home / "Videos" / "Tolvana";
  std::optional<std::string> old_home = os::env_get("HOME");
  std::optional<std::string> old_config = os::env_get("XDG_CONFIG_HOME");
  std::vector<os::ChildHandle> children;

  void SetUp() override {
    // Both variables point below `root`, so the autostart entry and the videos folder are made
    // there and not in the real home of whoever runs the tests.
    os::env_set("HOME", path_to_utf8(home));
    os::env_set("XDG_CONFIG_HOME", path_to_utf8(root / "config"));
    os::env_unset("TLV_OUT");
    set_sleep_scale_for_tests(0.01);
    install_at(prog);
    touch(outside / "keep.txt", "no tocar");
    touch(home / "Documentos" / "carta.txt", "hola");
  }

  void TearDown() override {
    // The sleepers run from copies inside `root`, so they are ended before the folder is removed.
    for (auto& c : children) os::kill(c);
    if (old_home) os::env_set("HOME", *old_home);
    if (old_config) {
      os::env_set("XDG_CONFIG_HOME", *old_config);
    } else {
      os::env_unset("XDG_CONFIG_HOME");
    }
    // With an error code, a failed removal does not throw out of the clean-up.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Also moves `prog` and the folder the program believes it runs from. A test may call it again
  // for another place; the installation made by SetUp stays on disk.
  void install_at(const fs::path& dir) {
    prog = dir;
    set_exe_dir_for_tests(dir);
    touch(dir / path_from_utf8(kExeFileName), "programa");
    touch(dir / "data" / "tolvana.ini", "[general]\r\n");
    touch(dir / "tools" / "leeme.txt");
    touch(dir / "manual" / "es.md");
    touch(dir / "LEEME.md");
  }

  // Starts a real process whose executable lies at the given path, by copying /bin/sleep there.
  // Its 600 seconds outlast a test, so an earlier end means that something stopped it.
  os::ChildHandle start_sleeper(const fs::path& copy_to) {
    fs::create_directories(copy_to.parent_path());
    fs::copy_file("/bin/sleep", copy_to, fs::copy_options::overwrite_existing);
    os::SpawnOptions options;
    options.program = copy_to;
    options.args = {"600"};
    options.out = os::OutputMode::Discard;
    options.err = os::OutputMode::Discard;
    auto child = os::spawn(options);
    EXPECT_TRUE(child.has_value());
    children.push_back(*child);
    return *child;
  }
};

TEST_F(UninstallFlow, AnsweringNoChangesNothing) {
  ASSERT_TRUE(autostart::autostart_set(true)["ok"].get<bool>());
  touch(videos / "a.mp4");
  fs::remove(prog / "data" / "tolvana.ini");  // not even the settings file is made
  // Taken once everything is in place. It covers all of `root`, and so the autostart entry and the
  // home folder as well.
  const auto before = snapshot(root);
  FakeUi fake;
  fake.answers = {kAnswerNo};
  uninstall_run(fake.ui());
  EXPECT_EQ(fake.asked.size(), 1u);
  EXPECT_TRUE(fake.told.empty());
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(UninstallFlow, CancelOnTheVideosQuestionChangesNothing) {
  for (int i = 0; i < 3; ++i) touch(videos / ("v" + std::to_string(i) + ".mp4"));
  const auto before = snapshot(root);
  FakeUi fake;
  // The first question is answered with yes, so this shows that nothing is deleted before the last
  // answer is in.
  fake.answers = {kAnswerYes, kAnswerCancel};
  uninstall_run(fake.ui());
  ASSERT_EQ(fake.asked.size(), 2u);
  EXPECT_NE(fake.asked[1].find("(3 archivo(s))"), std::string::npos);
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(UninstallFlow, RemovesTheProgramAndKeepsWhatIsNotItsOwn) {
  ASSERT_TRUE(autostart::autostart_set(true)["ok"].get<bool>());
  const fs::path entry = autostart::xdg_autostart_file();
  ASSERT_TRUE(fs::exists(entry));
  for (int i = 0; i < 12; ++i) touch(videos / ("v" + std::to_string(i) + ".mp4"));
  // Two things the program did not put there: they have to survive, be named in the message and
  // keep the folder itself from being removed.
  touch(prog / "mio.txt", "del usuario");
  touch(prog / "Proyectos" / "idea.txt");
  // Runs from inside the program folder, so the uninstaller has to stop it; the wait further down
  // sees it end.
  auto tool = start_sleeper(prog / "tools" / "ffmpeg");
  // A stale instance record naming a process that is not the program's.
  auto stranger = start_sleeper(outside / "sleep");
  ASSERT_TRUE(
      json_write_atomic(prog / "data" / "instancia.json",
                        Json{{"port", 8790}, {"pid", os::pid(stranger)}, {"version", "0.5.27"}})
          .has_value());
  // Taken after the second sleeper was copied to `outside`, or that copy would count as a change.
  const auto outside_before = snapshot(outside);
  const auto home_before = snapshot(home);

  FakeUi fake;
  fake.answers = {kAnswerYes, kAnswerNo};
  uninstall_run(fake.ui());

  ASSERT_EQ(fake.asked.size(), 2u);
  EXPECT_NE(fake.asked[0].find("Carpeta: " + path_to_utf8(prog)), std::string::npos);
  EXPECT_NE(fake.asked[1].find("(12 archivo(s))"), std::string::npos);
  ASSERT_EQ(fake.told.size(), 1u);
  const std::string& message = fake.told[0];
  EXPECT_TRUE(message.starts_with("Tolvana se desinstaló."));
  EXPECT_NE(message.find("no se borraron: Proyectos, mio.txt. La carpeta se queda con ellas."),
            std::string::npos);
  EXPECT_NE(message.find("Tus videos se quedan en " + path_to_utf8(videos) + "."),
            std::string::npos);

  EXPECT_EQ(names_in(prog), (std::vector<std::string>{"Proyectos", "mio.txt"}));
  EXPECT_EQ(snapshot(outside), outside_before);
  EXPECT_EQ(snapshot(home), home_before);
  EXPECT_FALSE(fs::exists(entry));
  // Waits up to 60 seconds for the tool's end. The stranger has no exit status yet, so it still
  // runs: being named in the instance record is not enough to be stopped.
  EXPECT_TRUE(os::wait(tool, std::chrono::seconds(60)).has_value());
  EXPECT_FALSE(os::poll(stranger).has_value());
}

TEST_F(UninstallFlow, AnEmptyDefaultOutputFolderGoesWithoutAQuestion) {
  fs::create_directories(videos);
  FakeUi fake;
  // One answer is enough, as no videos question is expected; a second question would be cancelled
  // and leave the program in place.
  fake.answers = {kAnswerYes};
  uninstall_run(fake.ui());
  EXPECT_EQ(fake.asked.size(), 1u);
  ASSERT_EQ(fake.told.size(), 1u);
  EXPECT_EQ(fake.told[0].find("Tus videos"), std::string::npos);
  EXPECT_FALSE(fs::exists(videos));
  EXPECT_FALSE(fs::exists(prog));
  // Only the program's own folder inside Videos goes, not the user's Videos folder.
  EXPECT_TRUE(fs::exists(home / "Videos"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// With TLV_OUT set, neither folder is offered or deleted: not the custom one, and not the default
// one, though it has a video in it. The message names the custom folder.
TEST_F(UninstallFlow, ACustomOutputFolderIsNeverOffered) {
  const fs::path custom = root / "mis videos";
  touch(custom / "final.mp4");
  touch(videos / "otro.mp4");
  os::env_set("TLV_OUT", path_to_utf8(custom));
  FakeUi fake;
  fake.answers = {kAnswerYes};
  uninstall_run(fake.ui());
  // Cleared before the checks, since a failed ASSERT leaves the test at once.
  os::env_unset("TLV_OUT");
  EXPECT_EQ(fake.asked.size(), 1u);
  ASSERT_EQ(fake.told.size(), 1u);
  EXPECT_NE(fake.told[0].find("Tus videos se quedan en " + path_to_utf8(custom) + "."),
            std::string::npos);
  EXPECT_TRUE(fs::exists(custom / "final.mp4"));
  EXPECT_TRUE(fs::exists(videos / "otro.mp4"));
}

TEST_F(UninstallFlow, RefusesOutsideAnInstallation) {
  const std::string refusal =
      "No encontré Tolvana.exe en esta carpeta. Abre el desinstalador desde la carpeta de "
      "Tolvana (normalmente C:\\Tolvana).";
  fs::remove_all(prog / "data");  // nothing may be created either
  // The first folder has a complete installation and is refused for its place below
  // data/ACTUALIZACION; the capitals show that case does not matter. The second has the
  // executable's name, but as a folder.
  for (const fs::path& dir : {root / "data" / "ACTUALIZACION" / "nueva", root / "sin_programa"}) {
    if (dir.filename() == "nueva") {
      install_at(dir);
    } else {
      fs::create_directories(dir / path_from_utf8(kExeFileName));  // a folder is not the program
      set_exe_dir_for_tests(dir);
      prog = dir;
    }
    // Taken anew for each folder, since the loop itself adds files before it.
    const auto before = snapshot(root);
    FakeUi fake;
    uninstall_run(fake.ui());
    EXPECT_TRUE(fake.asked.empty());
    EXPECT_EQ(fake.told, std::vector<std::string>{refusal});
    EXPECT_EQ(snapshot(root), before);
  }
}

// Installed straight into Downloads, the program must not treat the folder as its own: the
// executable and LEEME.md go, while the song, the user's file in tools and the data folder stay.
TEST_F(UninstallFlow, InAUserFolderOnlyTheProgramsOwnFilesGo) {
  const fs::path downloads = home / "Downloads";
  touch(downloads / "cancion.mp3");
  install_at(downloads);
  // Lies in a folder the installation also uses, so deleting `tools` whole would take the user's
  // file with it.
  touch(downloads / "tools" / "mio.exe", "del usuario");
  FakeUi fake;
  fake.answers = {kAnswerYes};
  uninstall_run(fake.ui());
  ASSERT_EQ(fake.told.size(), 1u);
  EXPECT_NE(fake.told[0].find("no es una carpeta solo de Tolvana"), std::string::npos);
  EXPECT_FALSE(fs::exists(downloads / path_from_utf8(kExeFileName)));
  EXPECT_FALSE(fs::exists(downloads / "LEEME.md"));
  EXPECT_TRUE(fs::exists(downloads / "cancion.mp3"));
  EXPECT_TRUE(fs::exists(downloads / "tools" / "mio.exe"));
  EXPECT_TRUE(fs::exists(downloads / "data"));
  EXPECT_TRUE(fs::exists(home / "Documentos" / "carta.txt"));
}

}  // namespace
}  // namespace tlv::uninstall
