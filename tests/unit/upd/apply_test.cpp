// The apply step over a real installation folder, with the move layer and
// the relaunch replaced so that any move can fail and nothing is started.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "common/clock.h"
#include "common/identity.h"
#include "upd/apply.h"
#include "upd/sha.h"
#include "os/system.h"
#include "zip_maker.h"

namespace tlv::upd {
namespace {

namespace fs = std::filesystem;

const std::string kExe(kExeFileName);

// Every path below a folder with the hash of its bytes ("<dir>" for folders).
using Tree = std::map<std::string, std::string>;
// Keys are relative to the folder, so snapshots of two installations under different random roots
// can be compared. A missing folder gives an empty map, and an error ends the walk with what was
// gathered so far.
Tree snapshot(const fs::path& folder) {
  Tree tree;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = path_to_utf8(fs::relative(it->path(), folder));
    if (it->is_directory()) {
      tree[rel] = "<dir>";
    } else {
      auto bytes = read_file_bytes(it->path());
      // A file that cannot be read still gets an entry, so it differs from both a missing and an
      // intact one.
      tree[rel] = bytes ? hex_text(sha256(*bytes)) : "<unreadable>";
    }
  }
  return tree;
}

// What one call of the launch hook received; no process is started.
struct Launch {
  fs::path program;
  std::vector<std::string> args;
  fs::path cwd;
};

// Each test gets its own root with an installation and an unpacked new version. The hooks record
// every call in moves_, waits_ and launches_, and moves are really carried out unless fail_at_ or
// busy_ says otherwise, so tests can check both the calls and the files left on disk.
class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shrinks sleeps to a thousandth, so that the pauses between repeated moves do not slow the
    // tests.
    set_sleep_scale_for_tests(0.001);
    root_ = fs::temp_directory_path() / path_from_utf8("tlv_apply_" + random_id());
    // The installation: the program, its page, two old-only files, and what
    // an update never touches.
    write(install() / kExe, "programa viejo");
    write(install() / "web" / "index.html", "<p>viejo</p>");
    write(install() / "web" / "css" / "a.css", "p{}");
    write(install() / "b.dll", "b vieja");
    write(install() / "a.txt", "solo en la vieja");
    write(install() / "data" / "tolvana.ini", "[general]\r\n");
    write(install() / "data" / "actualizacion" / "estado.json", "{}");
    write(install() / "tools" / "ffmpeg.exe", "ffmpeg");
    write(install() / "NOTAS_PARA_CLAUDE.md", "mis notas");
    // The new version, as the install run leaves it unpacked.
    write(source() / kExe, "programa nuevo");
    write(source() / "web" / "index.html", "<p>nuevo</p>");
    write(source() / "marca_nueva.txt", "0.6.0");
    // The capital D checks that the names an update leaves alone are matched without regard to
    // letter case.
    write(source() / "Data" / "x.txt", "never moved in");
    write(source() / "tools" / "y.exe", "never moved in");

    hooks_.move = [this](const fs::path& from,
                         const fs::path& to) -> std::optional<os::MoveFailure> {
      // Recorded before any failure is decided, so refused attempts count too and fail_at_ starts
      // at 1.
      moves_.push_back({from, to});
      // The equality makes exactly one move fail; the moves that put the old files back come later
      // and go through. The false marks an error that is not an access denial, so it is not tried
      // again.
      if (fail_at_ && moves_.size() == *fail_at_)
        return os::MoveFailure{"movimiento fallido", false};
      // Each refusal uses up one of busy_. The true reports access denied, the kind of failure
      // that is worth another attempt.
      if (busy_ > 0) {
        --busy_;
        return os::MoveFailure{"acceso denegado", true};
      }
      return os::path_move(from, to);
    };
    hooks_.wait_pid = [this](std::uint32_t pid, std::chrono::milliseconds limit) {
      waits_.push_back({pid, limit});
      // Reports the old program as ended at once, so no test waits for a real process.
      return os::PidWait::Ended;
    };
    hooks_.launch = [this](const fs::path& program, const std::vector<std::string>& args,
                           const fs::path& cwd) -> Status {
      launches_.push_back({program, args, cwd});
      return {};
    };
  }
  void TearDown() override {
    // The scale is shared by the whole process, so it must go back to normal for the tests that
    // follow.
    set_sleep_scale_for_tests(1.0);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A fresh installation and record, for tests that run several cases.
  void reset() {
    // Must run before SetUp, which gives root_ a new random name; the old folder could no longer
    // be found afterwards.
    TearDown();
    moves_.clear();
    launches_.clear();
    waits_.clear();
    fail_at_.reset();
    busy_ = 0;
    // Also installs the standard hooks again, so a hook replaced by a test has to be set after
    // reset(). The same goes for fail_at_, busy_ and any request, whose paths depend on root_.
    SetUp();
  }
  fs::path install() const { return root_ / "Tolvana"; }
  fs::path source() const { return root_ / "nueva"; }
  // The update's own folder inside data, where the log, the result, the backup and the unpacked
  // zip go.
  fs::path folder() const { return install() / "data" / "actualizacion"; }
  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    auto bytes = read_file_bytes(path);
    // A marker instead of an empty optional lets a failed comparison show that the file was
    // missing.
    return bytes ? *bytes : "<missing>";
  }
  // A folder source with pid left at its default of 0: no wait, and a normal relaunch at the end.
  ApplyRequest request() const {
    ApplyRequest r;
    r.new_path = source();
    r.install = install();
    r.version = "0.6.0";
    r.from = "0.5.27";
    return r;
  }
  Json apply(const ApplyRequest& r) { return update_apply(r, hooks_); }
  Json apply() { return apply(request()); }
  std::string log() { return read(folder() / "actualizacion.log"); }
  // The installation without the update folder, which the step writes to.
  Tree program_files() {
    Tree tree = snapshot(install());
    // Drops "data" and all below it by their common prefix. Tools and notes stay in the tree, so a
    // rollback that damaged them would be noticed.
    std::erase_if(tree, [](const auto& item) { return item.first.starts_with("data"); });
    return tree;
  }

  fs::path root_;
  ApplyHooks hooks_;
  std::vector<std::pair<fs::path, fs::path>> moves_;
  // The number of the move to fail, counted from 1 over all attempts; empty means none.
  std::optional<std::size_t> fail_at_;
  // How many of the next moves are refused with access denied before they start to go through.
  int busy_ = 0;
  std::vector<std::pair<std::uint32_t, std::chrono::milliseconds>> waits_;
  std::vector<Launch> launches_;
};

TEST_F(ApplyTest, ReplacesTheProgramAndKeepsDataToolsAndNotes) {
  const std::string tools = read(install() / "tools" / "ffmpeg.exe");
  Json result = apply();

  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(read(install() / kExe), "programa nuevo");
  EXPECT_EQ(read(install() / "marca_nueva.txt"), "0.6.0");
  EXPECT_EQ(read(install() / "web" / "index.html"), "<p>nuevo</p>");
  // Old-only files are gone, whole folders included.
  EXPECT_FALSE(fs::exists(install() / "a.txt"));
  EXPECT_FALSE(fs::exists(install() / "b.dll"));
  EXPECT_FALSE(fs::exists(install() / "web" / "css"));
  // Never touched: the user's data, tools and notes; never moved in: the
  // package's Data and tools.
  EXPECT_EQ(read(install() / "data" / "tolvana.ini"), "[general]\r\n");
  EXPECT_EQ(read(install() / "tools" / "ffmpeg.exe"), tools);
  EXPECT_FALSE(fs::exists(install() / "tools" / "y.exe"));
  // Where names ignore case, this is the user's own data folder, so the package's file must not
  // have been merged into it.
  EXPECT_FALSE(fs::exists(install() / "Data" / "x.txt"));
  EXPECT_EQ(read(install() / "NOTAS_PARA_CLAUDE.md"), "mis notas");
  // The backup and the source are gone.
  EXPECT_FALSE(fs::exists(folder() / "respaldo"));
  EXPECT_FALSE(fs::exists(source()));

  // The result: its members in order, written compactly.
  std::vector<std::string> keys;
  for (auto& [k, v] : result.items()) keys.push_back(k);
  // The order matters because the same object is written out as text and compared with the file
  // below.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "version", "from", "time", "files", "clean"}));
  EXPECT_EQ(result["files"], 5);  // every file of the source, Data and tools included
  // 1.7e9 seconds after 1970 falls in late 2023, so a zero or a clock that counts from the start
  // of the process would fail here.
  EXPECT_GT(result["time"].get<double>(), 1.7e9);
  EXPECT_EQ(read(folder() / "resultado.json"), json_compact(result));

  EXPECT_NE(log().find("Instalando v0.6.0 sobre v0.5.27 en " + path_to_utf8(install())),
            std::string::npos);
  // The four elements are the top-level entries moved to the backup: the executable, a.txt, b.dll
  // and web. A folder counts once, whatever it holds.
  EXPECT_NE(log().find("Listo: instalación limpia, 5 archivo(s); se quitaron 4 elemento(s) de la "
                       "versión anterior.\n"),
            std::string::npos);
  // Each line starts with the local date and time.
  EXPECT_EQ(log()[4], '-');
  // The date takes ten characters, a space one and the time eight, filling indexes 0 to 18; index
  // 19 is the space before the message.
  EXPECT_EQ(log()[19], ' ');

  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].program, install() / kExe);
  EXPECT_EQ(launches_[0].args, std::vector<std::string>{"--no-elevate"});
  EXPECT_EQ(launches_[0].cwd, install());
  EXPECT_TRUE(waits_.empty());  // pid 0: nothing to wait for
}

TEST_F(ApplyTest, MovesInSortedNameOrder) {
  Json result = apply();
  ASSERT_EQ(result["ok"], true);
  std::vector<std::string> out, in;
  // A move that starts directly in the installation takes an old entry out; the others bring a new
  // one in. This split holds because a successful run puts nothing back.
  for (const auto& [from, to] : moves_) {
    (from.parent_path() == install() ? out : in).push_back(path_to_utf8(from.filename()));
  }
  // Data, tools and the user's notes are not in the list: they are never moved. Nor are the
  // package's Data and tools in the next one.
  std::vector<std::string> want_out{kExe, "a.txt", "b.dll", "web"};
  std::vector<std::string> want_in{kExe, "marca_nueva.txt", "web"};
  // Sorted here as well, because the place of the executable depends on the bytes of its name.
  std::sort(want_out.begin(), want_out.end());
  std::sort(want_in.begin(), want_in.end());
  EXPECT_EQ(out, want_out);
  EXPECT_EQ(in, want_in);
  for (const auto& [from, to] : moves_) {
    if (from.parent_path() == install()) {
      // Each old entry keeps its name in the backup, which is what lets a rollback find its way
      // back.
      EXPECT_EQ(to, folder() / "respaldo" / from.filename());
    }
  }
}

TEST_F(ApplyTest, AnyFailedMoveRestoresTheOldFilesByteForByte) {
  // Four entries move out and three move in: fail each of the seven.
  const Tree before = program_files();
  for (std::size_t n = 1; n <= 7; ++n) {
    SCOPED_TRACE("move " + std::to_string(n));
    reset();
    // With n = 5, for example, the four old entries are already in the backup when the first new
    // one fails, so all four must return. With n = 1 nothing has moved yet.
    fail_at_ = n;
    Json result = apply();
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["error"], "movimiento fallido");
    EXPECT_EQ(program_files(), before);
    EXPECT_EQ(read(install() / "data" / "tolvana.ini"), "[general]\r\n");
    EXPECT_EQ(read(folder() / "resultado.json"), json_compact(result));
    std::vector<std::string> keys;
    for (auto& [k, v] : result.items()) keys.push_back(k);
    // On failure "error" takes the place of "files" and "clean"; the first four members stay the
    // same.
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "version", "from", "time", "error"}));
    EXPECT_NE(log().find("ERROR: movimiento fallido. Restaurando la versión anterior…"),
              std::string::npos);
    // The old version is started again all the same.
    EXPECT_EQ(launches_.size(), 1u);
  }
}

TEST_F(ApplyTest, ADeniedMoveIsTriedAgainTenTimesInAll) {
  busy_ = 9;  // the tenth attempt goes through
  EXPECT_EQ(apply()["ok"], true);
  // Nine refusals, then the tenth attempt and the other six moves succeed: 16 calls in all.
  EXPECT_EQ(moves_.size(), 9u + 7u);

  reset();
  busy_ = 10;  // never goes through: the first move fails, nothing else moved
  const Tree before = program_files();
  Json result = apply();
  EXPECT_EQ(result["error"], "acceso denegado");
  // All ten calls are attempts at the first move. Nothing had left its place, so there are no
  // moves back to add to the count.
  EXPECT_EQ(moves_.size(), 10u);
  EXPECT_EQ(program_files(), before);
}

TEST_F(ApplyTest, RefusalsBeforeAnyMove) {
  struct Case {
    std::string name;
    // Runs after reset(), so that it changes the files under the new root and not those of the
    // previous case.
    std::function<void(ApplyRequest&)> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing source",
       [this](ApplyRequest& r) { r.new_path = root_ / "no-existe"; },
       "no existe la carpeta de la versión nueva: "},
      {"source without the program",
       [this](ApplyRequest&) { fs::remove(source() / kExe); },
       "la versión nueva no trae " + kExe},
      {"install folder without the program",
       [this](ApplyRequest&) { fs::remove(install() / kExe); },
       "no se encontró " + kExe + " en "},
      {"the installation as its own source",
       [this](ApplyRequest& r) { r.new_path = install(); },
       "la carpeta de la versión nueva contiene la instalación: "},
      {"a zip without the top folder",
       [this](ApplyRequest& r) {
         // A valid archive whose only top folder is "Otra": the program is inside, but not where
         // the update looks for it.
         r.new_path = root_ / "paquete.zip";
         write(r.new_path, test::make_zip({{.name = "Otra/" + kExe, .data = "x"}}));
       },
       "el paquete no trae la carpeta Tolvana"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    ApplyRequest r = request();
    c.prepare(r);
    // Taken after prepare, because one case deletes the installed program and the refusal must
    // leave things as it found them.
    const Tree before = program_files();
    Json result = apply(r);
    EXPECT_EQ(result["ok"], false);
    // Only the start is compared, since some messages go on with a path that changes from run to
    // run.
    EXPECT_TRUE(result["error"].get<std::string>().starts_with(c.error)) << result["error"];
    EXPECT_TRUE(moves_.empty());
    EXPECT_EQ(program_files(), before);
    // The folder for unpacking must not stay behind, even when the zip was refused after being
    // opened.
    EXPECT_FALSE(fs::exists(folder() / "nuevo"));
    // The old program starts again, where it still is.
    if (fs::exists(install() / kExe)) {
      EXPECT_EQ(launches_.size(), 1u);
    } else {
      EXPECT_TRUE(launches_.empty());
      // With no program to start, the relaunch is given up before the hook is called and the
      // reason goes to the log.
      EXPECT_NE(log().find("No se pudo volver a abrir Tolvana: no se encontró " + kExe),
                std::string::npos);
    }
  }
}

TEST_F(ApplyTest, ZipPackageIsUnpackedThenRemoved) {
  const fs::path zip = root_ / "Tolvana_v0.6.0.zip";
  write(zip, test::make_zip({{.name = "Tolvana/" + kExe, .data = "programa del zip"},
                             {.name = "Tolvana/lib/x.dll", .data = "x"},
                             {.name = "Tolvana/data/no.txt", .data = "no"}}));
  ApplyRequest r = request();
  r.new_path = zip;
  Json result = apply(r);
  EXPECT_EQ(result["ok"], true) << result.dump();
  // The executable and x.dll. The entry under data is left out before counting, unlike a folder
  // source, where the files in Data and tools are counted too.
  EXPECT_EQ(result["files"], 2);
  EXPECT_EQ(read(install() / kExe), "programa del zip");
  EXPECT_EQ(read(install() / "lib" / "x.dll"), "x");
  EXPECT_FALSE(fs::exists(folder() / "nuevo"));
  EXPECT_FALSE(fs::exists(install() / "data" / "no.txt"));
  // Only the unpacked copy is removed; the zip itself stays, while a source folder is deleted
  // after a successful update.
  EXPECT_TRUE(fs::exists(zip));
}

TEST_F(ApplyTest, PackageNotesOnlyWhenTheUserHasNone) {
  write(source() / "notas_para_claude.md", "notas del paquete");
  EXPECT_EQ(apply()["ok"], true);
  EXPECT_EQ(read(install() / "NOTAS_PARA_CLAUDE.md"), "mis notas");
  // Where names ignore case, the lowercase path opens the user's own file, so existence alone
  // proves nothing; the content has to be the package's for this to fail.
  EXPECT_FALSE(fs::exists(install() / "notas_para_claude.md") &&
               read(install() / "notas_para_claude.md") == "notas del paquete");

  reset();
  fs::remove(install() / "NOTAS_PARA_CLAUDE.md");
  write(source() / "notas_para_claude.md", "notas del paquete");
  EXPECT_EQ(apply()["ok"], true);
  // With the user's notes gone, the package's file is moved in under the name it has there.
  EXPECT_EQ(read(install() / "notas_para_claude.md"), "notas del paquete");
}

// A backup that is still there means an earlier run did not finish. The missing source makes this
// run refuse, so what changes in the installation comes from handling that backup and not from a
// swap.
TEST_F(ApplyTest, LeftoverBackupFillsOnlyWhatTheInstallationLacks) {
  write(folder() / "respaldo" / "perdido.dll", "de antes");
  write(folder() / "respaldo" / "b.dll", "otra b");
  ApplyRequest r = request();
  r.new_path = root_ / "no-existe";
  EXPECT_EQ(apply(r)["ok"], false);
  EXPECT_EQ(read(install() / "perdido.dll"), "de antes");
  // The installed copy wins over the one in the backup, which is then discarded.
  EXPECT_EQ(read(install() / "b.dll"), "b vieja");
  EXPECT_FALSE(fs::exists(folder() / "respaldo" / "b.dll"));
}

TEST_F(ApplyTest, WaitsForTheOldProgramAndRelaunchesAsAsked) {
  ApplyRequest r = request();
  r.pid = 4242;
  r.quiet = true;
  EXPECT_EQ(apply(r)["ok"], true);
  ASSERT_EQ(waits_.size(), 1u);
  EXPECT_EQ(waits_[0].first, 4242u);
  // The old program gets at most a minute to end.
  EXPECT_EQ(waits_[0].second, std::chrono::milliseconds(60'000));
  ASSERT_EQ(launches_.size(), 1u);
  // A quiet request adds "--no-window" after the usual argument.
  EXPECT_EQ(launches_[0].args, (std::vector<std::string>{"--no-elevate", "--no-window"}));

  reset();
  r = request();
  r.no_relaunch = true;
  EXPECT_EQ(apply(r)["ok"], true);
  EXPECT_TRUE(launches_.empty());
  // Skipping the relaunch on request is not a failure, so the log must not mention one.
  EXPECT_EQ(log().find("No se pudo volver a abrir"), std::string::npos);

  // A relaunch that cannot start is only logged.
  reset();
  hooks_.launch = [](const fs::path&, const std::vector<std::string>&, const fs::path&) -> Status {
    return fail("no arranca");
  };
  // The new files are already in place by then, so the update still counts as done.
  EXPECT_EQ(apply()["ok"], true);
  EXPECT_NE(log().find("No se pudo volver a abrir Tolvana: no arranca"), std::string::npos);
}

TEST_F(ApplyTest, RealMovesAndPidWait) {
  // The system's own move layer, on this system (under wine on the Windows
  // build): the whole swap, then a failure in the middle put back.
  hooks_.move = os::path_move;
  EXPECT_EQ(apply()["ok"], true);
  EXPECT_EQ(read(install() / kExe), "programa nuevo");

  auto missing = os::path_move(root_ / "no-existe", root_ / "otro");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->text.empty());
  // A missing source is not an access denial, so the apply step would fail at once and not try
  // again.
  EXPECT_FALSE(missing->access_denied);

  // The process waits for itself and cannot end meanwhile, so the 50 ms must run out.
  EXPECT_EQ(os::pid_wait_end(os::current_process_id(), std::chrono::milliseconds(50)),
            os::PidWait::TimedOut);
  EXPECT_EQ(os::pid_wait_end(0, std::chrono::milliseconds(50)), os::PidWait::NotFound);
}

TEST(ApplyListing, NamesSortedByBytesAndFilesCounted) {
  const fs::path root = fs::temp_directory_path() / path_from_utf8("tlv_apply_" + random_id());
  for (const char* name : {"b", "a", "C", "ab", "é", "z/1", "z/2/3"}) {
    fs::path p = root / path_from_utf8(name);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << "x";
  }
  auto names = dir_names_sorted(root);
  ASSERT_TRUE(names);
  std::vector<std::string> got;
  for (const auto& n : *names) got.push_back(path_to_utf8(n));
  // The order is by UTF-8 bytes: C is 0x43, a is 0x61, z is 0x7A, and é starts with 0xC3, so it
  // comes last. "a" precedes "ab" as its prefix, and z appears once, as a folder.
  EXPECT_EQ(got, (std::vector<std::string>{"C", "a", "ab", "b", "z", "é"}));
  // Five files at the top plus z/1 and z/2/3; the folders z and z/2 are not counted.
  EXPECT_EQ(file_count(root), 7u);
  EXPECT_EQ(file_count(root / "no-existe"), 0u);
  // A folder that cannot be listed gives no list at all, which callers can tell from an empty one;
  // the count above simply falls to zero.
  EXPECT_FALSE(dir_names_sorted(root / "no-existe"));
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace tlv::upd
