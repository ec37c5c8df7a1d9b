/*
 * Checks what the updater remembers between starts. Most tests write the files a start would find,
 * load them into an UpdateState and compare the JSON status, the log or the saved bytes with what
 * is expected. The order is write, load, ask: a state file changed after the load is not seen
 * until the next load, while the settings file is read again by each status. Later tests drive
 * progress and the user's actions on the loaded state. The last ones need no folder: they check
 * value texts, version order and the command line handed to the updater.
 */
#include <gtest/gtest.h>

#include "../base/fixture.h"
#include "base/folders.h"
#include "base/settings.h"
#include "common/identity.h"
#include "jobs/jobs.h"
#include "self_update/install.h"
#include "self_update/self_update.h"
#include "os/file_lock.h"
#include "os/process.h"

namespace tlv::self_update {
namespace {

namespace fs = std::filesystem;

// Gives the tests an `app` folder below the fixture's root, with the update files in
// data/actualizacion. `state_` holds the state under test; a test that plays a second start loads
// into a pointer of its own, so that both can be compared.
class UpdateStateTest : public test::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    // A value left in the developer's shell would otherwise decide dry_run for the tests that
    // don't set it. The job table is emptied next because it outlives a single test and feeds
    // "busy" in the status.
    env_.unset("KALTO_UPD_DRY_RUN");
    jobs::job_table_reset_for_tests();
  }
  // The reverse order of SetUp. Jobs that a test registers are not ended by it, so without this
  // reset they would show up as busy in a later test of the same process.
  void TearDown() override {
    jobs::job_table_reset_for_tests();
    ProgramFolderTest::TearDown();
  }
  fs::path app() { return root() / "app"; }
  fs::path folder() { return app() / "data" / "actualizacion"; }
  // Each call plays a new start: the files are read again and a separate state comes back. The
  // last argument is a callback that does nothing.
  std::shared_ptr<UpdateState> load() { return update_state_load(app() / "data", app(), [] {}); }
  // The phase is not part of the file, so it is put in by hand after the load; before it, the load
  // would undo it. The last_check of 5 is a marker: a status that shows 5 came from the file, one
  // that shows 0 came from the defaults.
  void store(const Json& latest, const std::string& phase = "idle") {
    write(folder() / "estado.json",
          json_compact(Json{{"last_check", 5}, {"latest", latest}, {"dismissed", nullptr}}));
    state_ = load();
    state_->phase = phase;
  }
  Json status() { return update_status(*state_); }
  std::string log() { return read(app() / "data" / "tolvana.log"); }
  std::shared_ptr<UpdateState> state_;
};

TEST_F(UpdateStateTest, FirstStartHasTheDefaults) {
  state_ = load();
  // The test writes nothing before the load, so this also shows that a load copes with having no
  // files to read.
  EXPECT_TRUE(fs::is_directory(folder()));
  Json s = status();
  // The names are compared as a list and not as a set, so their order counts too: a key that is
  // added, dropped or moved fails here.
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"current", "phase", "pct", "msg", "auto", "last_check",
                                            "available", "latest", "dismissed", "can_install",
                                            "busy", "waiting", "result", "page"}));
  EXPECT_EQ(s["current"], "0.5.27");
  EXPECT_EQ(s["phase"], "idle");
  EXPECT_EQ(s["pct"], 0);
  EXPECT_EQ(s["msg"], "");
  EXPECT_EQ(s["auto"], true);
  EXPECT_EQ(s["last_check"], 0);
  EXPECT_EQ(s["available"], false);
  EXPECT_TRUE(s["latest"].is_null());
  EXPECT_TRUE(s["dismissed"].is_null());
  EXPECT_EQ(s["can_install"], false);
  EXPECT_EQ(s["busy"], Json::array());
  EXPECT_EQ(s["waiting"], false);
  EXPECT_TRUE(s["result"].is_null());
}

// A file that cannot be parsed, or that holds something other than an object, gives the defaults.
// An object with a last_check of the wrong type is still accepted: the status repeats the value,
// but as a time it counts as 0.
TEST_F(UpdateStateTest, BrokenStateFilesGiveTheDefaults) {
  // Nested past the limit of every outside JSON: read as no state at all.
  const std::string nested = "{\"last_check\":\"x\",\"z\":" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
  for (const std::string& bytes : std::vector<std::string>{
           "", "{", "[1,2]", "\xff\xfe", "null", "{\"last_check\":\"x\"}", nested}) {
    // Cut to 40 bytes because the nested text would put some 200,000 brackets in the failure
    // message.
    SCOPED_TRACE(bytes.substr(0, 40));
    write(folder() / "estado.json", bytes);
    state_ = load();
    Json s = status();
    // The nested text does contain last_check, yet 0 is expected, because it is rejected whole. It
    // has 200,023 bytes, under the size limit of 262,144 that the next test meets, so it is the
    // depth that rejects it and not the size.
    EXPECT_EQ(s["last_check"],
              bytes.find("last_check") == std::string::npos || bytes == nested ? Json(0)
                                                                               : Json("x"));
    // The start-up check does arithmetic with this number, so the text "x" has to come out as 0.0,
    // the same as no check so far.
    EXPECT_EQ(update_last_check_seconds(*state_), 0.0);
    EXPECT_TRUE(s["latest"].is_null());
  }
}

// A state file padded far past what a release from a manifest can make is
// set aside whole: its release never reaches the status.
TEST_F(UpdateStateTest, PaddedStateReadsAsAbsent) {
  // The notes alone have 300,000 bytes, over the limit of 262,144. Everything else in the file is
  // valid, so the size is the one reason to reject it.
  store(Json{{"version", "0.6.0"}, {"signed", true}, {"notas", std::string(300000, 'x')}},
        "available");
  Json s = status();
  EXPECT_TRUE(s["latest"].is_null());
  EXPECT_EQ(s["available"], false);
  // 0 and not the 5 that store() wrote: the small fields of an oversized file are dropped along
  // with the release.
  EXPECT_EQ(s["last_check"], 0);
  EXPECT_LT(s.dump().size(), 4096u);
  EXPECT_NE(log().find("estado.json pasa de 262144 bytes"), std::string::npos) << log();
}

// A release is available when it is an object whose version can be read and is newer than the
// running 0.5.27. Installing also needs "signed" to be true and the executable in the install
// folder. The phase "available" without such a release is shown as "uptodate", while "idle" stays
// as it is.
TEST_F(UpdateStateTest, AvailabilityFollowsTheStoredRelease) {
  write(app() / std::string(kExeFileName), "exe");
  struct Case {
    const char* name;
    Json latest;
    const char* phase;
    bool available;
    bool can_install;
    const char* shown_phase;
  };
  const Case cases[] = {
      {"same version", {{"version", "0.5.27"}, {"signed", true}}, "available", false, false,
       "uptodate"},
      {"newer and signed", {{"version", "0.6.0"}, {"signed", true}}, "available", true, true,
       "available"},
      {"newer, unsigned", {{"version", "0.6.0"}, {"signed", false}}, "available", true, false,
       "available"},
      {"newer, signed missing", {{"version", "v0.5.27.1"}}, "idle", true, false, "idle"},
      {"empty object", Json::object(), "available", false, false, "uptodate"},
      {"no version", {{"signed", true}}, "idle", false, false, "idle"},
      {"not a version", {{"version", "1.2beta"}, {"signed", true}}, "idle", false, false, "idle"},
      {"not an object", Json::array({"0.6.0"}), "idle", false, false, "idle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.latest, c.phase);
    Json s = status();
    EXPECT_EQ(s["available"], c.available);
    EXPECT_EQ(s["can_install"], c.can_install);
    EXPECT_EQ(s["phase"], c.shown_phase);
    // A stored release that is not available is hidden as null, so a reader of the status need not
    // compare versions itself.
    EXPECT_EQ(s["latest"], c.available ? c.latest : Json(nullptr));
    // The marker shows that the file was accepted in each case: an unusable release does not
    // discard the rest of the state.
    EXPECT_EQ(s["last_check"], 5);
  }
  // Without the executable in the install folder the program cannot install.
  fs::remove(app() / std::string(kExeFileName));
  // The same release could be installed in the loop above, so the missing executable is what makes
  // the difference.
  store({{"version", "0.6.0"}, {"signed", true}});
  EXPECT_EQ(status()["available"], true);
  EXPECT_EQ(status()["can_install"], false);
}

TEST_F(UpdateStateTest, SaveWritesCompactStateThatReloads) {
  state_ = load();
  {
    // The fields are changed under the state's lock, and the inner block ends so that the save is
    // not called with it held.
    std::lock_guard g(state_->lock);
    state_->last_check = 1765700000.25;
    state_->latest = Json{{"version", "0.6.0"}, {"changes", Json::array()}};
    state_->dismissed = "0.6.0";
  }
  ASSERT_TRUE(update_state_save(*state_));
  // Compared byte for byte, so member order and the lack of blanks count. The .25 is a fraction a
  // double holds exactly, which is why the time can be compared for equality after the reload.
  EXPECT_EQ(read(folder() / "estado.json"),
            R"({"last_check":1765700000.25,"latest":{"version":"0.6.0","changes":[]},"dismissed":"0.6.0"})");
  auto again = load();
  EXPECT_EQ(update_last_check_seconds(*again), 1765700000.25);
  EXPECT_EQ(update_status(*again)["dismissed"], "0.6.0");
}

// A load takes the result file in: it logs one line, deletes the file and keeps the content in the
// state. Success needs "ok" to be the boolean true; the number 1 is logged as a failure. Without
// an "error" to read, as in an object that lacks it or in an array, the text is None.
TEST_F(UpdateStateTest, InstallResultIsLoggedOnceAndKept) {
  struct Case {
    const char* file;
    const char* line;
  };
  const Case cases[] = {
      {R"({"ok":true,"version":"0.6.0","from":"0.5.27"})",
       "[ACTUALIZAR] Instalada la v0.6.0 (antes v0.5.27)"},
      {R"({"ok":false,"error":"x"})", "[ACTUALIZAR] La instalación falló y se regresó todo: x"},
      {R"({"ok":1,"error":"y"})", "[ACTUALIZAR] La instalación falló y se regresó todo: y"},
      {R"({"ok":false})", "[ACTUALIZAR] La instalación falló y se regresó todo: None"},
      {R"([true])", "[ACTUALIZAR] La instalación falló y se regresó todo: None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write(folder() / "resultado.json", c.file);
    state_ = load();
    EXPECT_FALSE(fs::exists(folder() / "resultado.json"));
    EXPECT_NE(log().find(c.line), std::string::npos) << log();
    EXPECT_EQ(status()["result"], Json::parse(c.file));
    auto next = load();  // logged once: the file is gone
    EXPECT_TRUE(update_status(*next)["result"].is_null());
  }
  // Broken, or nested past the parser's limit within the file's size cap:
  // no result and no log line.
  for (const std::string& bytes :
       {std::string("{broken"), "{\"ok\":true,\"x\":" + std::string(30000, '[') +
                                   std::string(30000, ']') + "}"}) {
    write(folder() / "resultado.json", bytes);
    // The log still has the lines of the cases above, so it is compared with its earlier content
    // and not with an empty text.
    auto before = log();
    state_ = load();
    EXPECT_TRUE(status()["result"].is_null());
    EXPECT_EQ(log(), before);
  }
}

// The whole text has to be "1": "11" and "1 " with a trailing blank leave it off. The variable is
// looked at during the load, so each value needs a new state.
TEST_F(UpdateStateTest, DryRunOnlyForExactlyOne) {
  for (auto [value, dry] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"true", false}, {"11", false}, {"1 ", false}, {"", false}}) {
    SCOPED_TRACE(value);
    env_.set("KALTO_UPD_DRY_RUN", value);
    EXPECT_EQ(load()->dry_run, dry);
  }
  env_.unset("KALTO_UPD_DRY_RUN");
  EXPECT_FALSE(load()->dry_run);
}

TEST_F(UpdateStateTest, AutoFollowsTheSetting) {
  // Loaded once, before the loop: the status has to follow each new content of the settings file
  // without another load. The match is exact, so "No" and an empty value leave the check on.
  state_ = load();
  for (auto [value, automatic] : std::vector<std::pair<std::string, bool>>{
           {"no", false}, {"No", true}, {"si", true}, {"", true}}) {
    SCOPED_TRACE(value);
    write(app() / "data" / "tolvana.ini", "[general]\nbuscar_actualizaciones = " + value + "\n");
    EXPECT_EQ(status()["auto"], automatic);
  }
}

// Start-up checks only when the last check is more than a day old and the
// daily check is on: "no" (exactly) makes no start-up check at all.
TEST_F(UpdateStateTest, StartUpCheckFollowsTheLastCheckAndTheSetting) {
  const double day = 86400.0;
  // A fixed time is passed in, so the limits can be tested to the second whatever the clock says.
  const double now = 1'800'000'000.0;
  struct Case {
    const char* setting;
    double last_check;
    bool due;
  };
  // Exactly one day is not enough: a last check at now - 86400 is not due, one second earlier is.
  // A last check in the future, as after the clock was set back, is not due either.
  const Case cases[] = {
      {"no", 0, false},           {"no", now - 2 * day, false}, {"si", 0, true},
      {"", now - day - 1, true},  {"si", now - day, false},     {"si", now - 60, false},
      {"No", 0, true},            {"si", now + day, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.last_check));
    write(app() / "data" / "tolvana.ini",
          std::string("[general]\nbuscar_actualizaciones = ") + c.setting + "\n");
    state_ = load();
    state_->last_check = c.last_check;
    EXPECT_EQ(update_check_due_at_start(*state_, now), c.due);
  }
  // Without a settings file the daily check is on.
  std::filesystem::remove(app() / "data" / "tolvana.ini");
  // Has to go back to 0: the last case left it a day in the future, which is not due under any
  // setting.
  state_->last_check = 0;
  EXPECT_TRUE(update_check_due_at_start(*state_, now));
}

// The list has the third argument of each registration, not the id, and the job registered last
// comes first.
TEST_F(UpdateStateTest, BusyListsRunningJobNames) {
  state_ = load();
  ASSERT_TRUE(jobs::job_register("a", "exportar", "Primero", std::nullopt));
  ASSERT_TRUE(jobs::job_register("b", "exportar", "Segundo", std::nullopt));
  EXPECT_EQ(status()["busy"], Json::array({"Segundo", "Primero"}));
}

TEST_F(UpdateStateTest, ProgressSetsPhaseMessageAndPercentage) {
  state_ = load();
  update_set_progress(*state_, "downloading", 0, "Descargando");
  update_download_progress(*state_, 42);
  // No percentage is given here, so the 42 of the download stays; a 0 in its place would make the
  // bar jump back.
  update_set_progress(*state_, "verifying", std::nullopt, "Verificando");
  Json s = status();
  EXPECT_EQ(s["phase"], "verifying");
  EXPECT_EQ(s["msg"], "Verificando");
  EXPECT_EQ(s["pct"], 42);
}

TEST_F(UpdateStateTest, ActionsRecordTheUsersChoices) {
  store({{"version", "0.6.0"}, {"signed", true}});
  // Set in memory before the first action, so that the later check can tell that "dismiss" and
  // "auto" leave it alone and "seen" clears it.
  state_->result = Json{{"ok", true}};
  // Put aside: the release's version is kept and written.
  Json s = *update_action(state_, Json{{"action", "dismiss"}});
  EXPECT_EQ(s["dismissed"], "0.6.0");
  EXPECT_EQ(Json::parse(read(folder() / "estado.json"))["dismissed"], "0.6.0");
  // The daily check off and on again, read back from the settings file.
  EXPECT_EQ((*update_action(state_, Json{{"action", "auto"}, {"on", false}}))["auto"], false);
  EXPECT_NE(read(app() / "data" / "tolvana.ini").find("buscar_actualizaciones = no"),
            std::string::npos);
  EXPECT_EQ((*update_action(state_, Json{{"action", "auto"}}))["auto"], false);
  // "on" need not be a boolean: the number 1 switches the check on, while the request before it,
  // without "on", is answered with off.
  EXPECT_EQ((*update_action(state_, Json{{"action", "auto"}, {"on", 1}}))["auto"], true);
  // The last installation acknowledged.
  EXPECT_EQ(status()["result"], (Json{{"ok", true}}));
  EXPECT_TRUE((*update_action(state_, Json{{"action", "seen"}}))["result"].is_null());
  // No action, or an unknown one: the status unchanged.
  for (const Json& body : {Json::object(), Json{{"action", 3}}, Json{{"action", "nada"}},
                           Json::array()}) {
    EXPECT_EQ(*update_action(state_, body), status()) << body.dump();
  }
  // Without a release the dismissed version becomes null.
  state_->latest = nullptr;
  EXPECT_TRUE((*update_action(state_, Json{{"action", "dismiss"}}))["dismissed"].is_null());
}

// A choice that cannot be stored is told, and the reply shows what is
// stored: the switch as the file holds it, the release still offered.
TEST_F(UpdateStateTest, ChoicesThatCannotBeStoredSaySoAndChangeNothing) {
  store({{"version", "0.6.0"}, {"signed", true}});
  // Makes the settings file exist with a known value, so its bytes can be compared after the
  // failed change.
  ASSERT_TRUE(setting_set("general", "buscar_actualizaciones", "si"));
  const std::string ini = read(app() / "data" / "tolvana.ini");
  {
    // Another copy holds the settings file's turn for the whole wait.
    fs::path lock = app() / "data" / "tolvana.ini";
    // += appends to the file name and gives tolvana.ini.lock; the / operator would name a file
    // inside tolvana.ini.
    lock += ".lock";
    // Waits 0 ms, so the lock is had at once or the test stops. `held` keeps it until the block
    // ends, which has to be after the action.
    auto held = os::file_lock_take(lock, std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    const Json s = *update_action(state_, Json{{"action", "auto"}, {"on", false}});
    EXPECT_EQ(s["ok"], false);
    EXPECT_EQ(s["auto"], true);
    EXPECT_EQ(s["msg"], "No se pudo desactivar «Buscar actualizaciones al abrir la app»: " +
                            std::string(os::kLockBusy));
  }
  EXPECT_EQ(read(app() / "data" / "tolvana.ini"), ini);
  // A folder where the state file goes: the release is not put aside.
  fs::remove(folder() / "estado.json");
  // The old file has to go first, since a folder cannot be made below a regular file. The inner
  // folder keeps estado.json from being empty, so a file cannot simply take its place.
  fs::create_directories(folder() / "estado.json" / "dentro");
  const Json s = *update_action(state_, Json{{"action", "dismiss"}});
  EXPECT_EQ(s["ok"], false);
  EXPECT_TRUE(s["dismissed"].is_null());
  EXPECT_TRUE(s["msg"].get<std::string>().starts_with(
      "No se pudo dejar esta versión para más tarde: No se puede guardar en la carpeta "))
      << s["msg"];
  // Asked again apart from the reply: the dismissed version must not stay in memory when it could
  // not be written.
  EXPECT_TRUE(status()["dismissed"].is_null());
}

// Single values read as in Python, such as None, True and 0.0, and the type names are Python's
// too. Lists and objects come as compact JSON instead. Null, false, zero and whatever is empty
// count as false.
TEST(UpdateValues, ValueStrTruthyAndTypeNames) {
  struct Case {
    Json value;
    const char* text;
    bool truthy;
    const char* type;
  };
  const Case cases[] = {
      {nullptr, "None", false, "NoneType"},
      {true, "True", true, "bool"},
      {false, "False", false, "bool"},
      {2, "2", true, "int"},
      {-7, "-7", true, "int"},
      {0, "0", false, "int"},
      {0.5, "0.5", true, "float"},
      {0.0, "0.0", false, "float"},
      {"0.6.0", "0.6.0", true, "str"},
      {"", "", false, "str"},
      {Json::array({"a"}), R"(["a"])", true, "list"},
      {Json::array(), "[]", false, "list"},
      {Json{{"k", 1}}, R"({"k":1})", true, "dict"},
      {Json::object(), "{}", false, "dict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(value_str(c.value), c.text);
    EXPECT_EQ(json_truthy(c.value), c.truthy);
    EXPECT_EQ(json_type_name(c.value), c.type);
  }
  // NaN is not equal to zero, so it counts as true.
  EXPECT_TRUE(json_truthy(std::numeric_limits<double>::quiet_NaN()));
}

// Parts are compared from the left and the first difference decides: 0.6 beats 0.5.99 because 6 >
// 5. When one list begins with the other, an extra part makes it newer, as with 0.5.27.1.
TEST(UpdateValues, VersionComparison) {
  using V = std::vector<VersionPart>;
  EXPECT_TRUE(version_newer(V{0, 5, 27, 1}, V{0, 5, 27}));
  EXPECT_TRUE(version_newer(V{0, 6}, V{0, 5, 99}));
  EXPECT_FALSE(version_newer(V{0, 5, 27}, V{0, 5, 27}));
  EXPECT_FALSE(version_newer(V{0, 5, 27}, V{0, 5, 27, 0}));
  EXPECT_EQ(version_parts("0.5.27"), (V{0, 5, 27}));
  EXPECT_EQ(version_parts("vv0.5.27"), (V{0, 5, 27}));
  // A text that cannot be read gives the single part 0, which is not newer than any normal
  // release, so it is not offered. Small v's in front are dropped, even two, but a capital V is
  // not; one empty part, as in "1..2", spoils the whole text.
  EXPECT_EQ(version_parts("V0.5.27"), (V{0}));
  EXPECT_EQ(version_parts(" 1.2\n"), (V{1, 2}));
  EXPECT_EQ(version_parts("1..2"), (V{0}));
  EXPECT_EQ(version_parts("None"), (V{0}));
  // An underscore between digits is skipped, as Python's int() does.
  EXPECT_EQ(version_parts("1_000.2"), (V{1000, 2}));
}

// The updater's command line: eight words in their order, paths as full
// UTF-8 texts; quoted for the Windows start they keep blanks and accents.
TEST(UpdateHandOver, ApplyArguments) {
  const std::vector<std::string> args =
      apply_update_args(path_from_utf8("C:\\Program Files\\Tolvana más\\data\\actualizacion\\nuevo"),
                        path_from_utf8("C:\\Program Files\\Tolvana más"), 4242, "0.6.0", "0.5.27");
  EXPECT_EQ(args, (std::vector<std::string>{
                      "--apply-update", "C:\\Program Files\\Tolvana más\\data\\actualizacion\\nuevo",
                      "C:\\Program Files\\Tolvana más", "4242", "--version", "0.6.0",
                      "--from-version", "0.5.27"}));
  // Words with blanks get quotation marks and the others stay bare. The doubled backslashes belong
  // to the C++ literals; the text itself has single ones.
  auto line = os::windows_command_line(
      "C:\\Program Files\\Tolvana más\\data\\actualizacion\\Tolvana.exe", args);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "\"C:\\Program Files\\Tolvana más\\data\\actualizacion\\Tolvana.exe\" --apply-update "
            "\"C:\\Program Files\\Tolvana más\\data\\actualizacion\\nuevo\" "
            "\"C:\\Program Files\\Tolvana más\" 4242 --version 0.6.0 --from-version 0.5.27");
}

}  // namespace
}  // namespace tlv::self_update
