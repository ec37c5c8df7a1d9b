/*
 * Runs the process functions against a helper program whose first argument picks its behaviour, so
 * that exit codes, output bytes and running times are known beforehand. Most tests use
 * `run_capture`, which covers a child's whole life in one call; the others take `spawn`, `drain`,
 * `kill` and `wait` one at a time to fix what each leaves behind for the next. The Windows quoting
 * rules are checked as plain text, without starting anything, and so run on other platforms too.
 */
#include "os/process.h"
#include "os/system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tlv::os {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// An upper bound for a hang, not an expected duration: a call that works returns as soon as the
// child is done.
constexpr auto kGenerous = milliseconds(120'000);

// A fresh folder of this run's own, so that parallel runs never share one.
fs::path fresh_dir(const std::string& name) {
  // The slash binds before +=, and += on a path adds text without a separator. With "files" and
  // the number 123 this gives tlv_process_123_files inside the temporary folder.
  const fs::path dir = fs::temp_directory_path() /
                       ("tlv_process_" + std::to_string(std::random_device{}()) + "_") += name;
  fs::create_directories(dir);
  return dir;
}

SpawnOptions program(fs::path path, std::vector<std::string> args) {
  SpawnOptions o;
  o.program = std::move(path);
  o.args = std::move(args);
  return o;
}

SpawnOptions child(std::vector<std::string> args) {
  return program(fs::path(TLV_TEST_CHILD), std::move(args));
}

// The separator ends a record rather than standing between two, so an empty argument survives as
// an empty record, and text after the last separator would be dropped.
std::vector<std::string> split_records(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\x1f') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

TEST(Process, ExitCodes) {
  // 255 is the largest exit code that a POSIX wait status can carry in its eight bits.
  for (int code : {0, 1, 42, 255}) {
    auto r = run_capture(child({"exit", std::to_string(code)}), kGenerous);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exit_code, code);
    EXPECT_FALSE(r->timed_out);
  }
}

TEST(Process, ArgumentsArriveUnchanged) {
  // Blanks, quotes, backslashes before a quote or at the end, an empty argument, and characters
  // that a shell would expand or act on. A shell in between or a slip in the quoting would change,
  // split or lose some of them.
  const std::vector<std::string> args = {
      "plain",       "with blank", "two  blanks", "\"quoted\"", "a\"b",
      "back\\slash", "trail\\",    "trail\\\\",   "\\\"",       "",
      "tab\there",   "ñandú ü 中", "--version",   "a\\\\\"b c", "%PATH%",
      "&|<>^!",      "'single'",   "*?",          "$HOME",      "end \\",
  };
  // The helper takes the first word as its mode and does not echo it, so the output is compared
  // with `args`, not with `full`.
  std::vector<std::string> full = {"args"};
  full.insert(full.end(), args.begin(), args.end());
  auto r = run_capture(child(full), kGenerous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(split_records(r->out), args);
}

TEST(Process, LargeOutputOnBothPipesDoesNotDeadlock) {
  // Far more than a pipe holds, with the child writing to both streams in turn: a reader that
  // emptied one pipe before looking at the other would leave the child blocked forever.
  constexpr long kBytes = 8 * 1024 * 1024;
  auto r = run_capture(child({"spew", std::to_string(kBytes)}), kGenerous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), static_cast<std::size_t>(kBytes));
  EXPECT_EQ(r->err.size(), static_cast<std::size_t>(kBytes));
  // No byte of one stream may turn up in the other.
  EXPECT_EQ(r->out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(r->err.find_first_not_of('e'), std::string::npos);
}

TEST(Process, StdinIsTheNullDevice) {
  auto r = run_capture(child({"stdin"}), kGenerous);
  ASSERT_TRUE(r) << r.error();
  // The helper counts bytes up to the end of input, so "0" means that the end came at once instead
  // of a wait on the test's own input.
  EXPECT_EQ(r->out, "0");
}

TEST(Process, TimeoutKillsTheChild) {
  auto r = run_capture(child({"sleep"}), milliseconds(300));
  // Running out of time is not an error: the call succeeds and the result says so in `timed_out`.
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_NE(r->exit_code, 0);
}

TEST(Process, WaitWithTimeoutThenKillReaps) {
  auto c = spawn(child({"sleep"}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_NE(pid(*c), 0u);
  EXPECT_FALSE(poll(*c));
  // A wait that runs out leaves the child running and the handle usable, so the kill and the
  // second wait can follow.
  EXPECT_FALSE(wait(*c, milliseconds(50)));
  kill(*c);
  const auto code = wait(*c, kGenerous);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  // The exit code is kept once the child is reaped; later polls and waits give the same one again.
  EXPECT_EQ(poll(*c), code);
  kill(*c);  // safe after the end
  EXPECT_EQ(wait(*c), code);
}

// A process is named by its id and its start: while it runs both read the
// same; once it has ended (still held open here, or reaped) it has none.
TEST(Process, StartStampNamesARunningProcessOnly) {
  const auto own = process_start_stamp(current_process_id());
  ASSERT_TRUE(own);
  EXPECT_EQ(process_start_stamp(current_process_id()), own);
  // Ids without a running process have no stamp. The second is above the highest id that Linux
  // hands out.
  EXPECT_FALSE(process_start_stamp(0));
  EXPECT_FALSE(process_start_stamp(0x7ffffffcu));

  auto c = spawn(child({"sleep"}));
  ASSERT_TRUE(c) << c.error();
  const auto running = process_start_stamp(pid(*c));
  ASSERT_TRUE(running);
  EXPECT_EQ(process_start_stamp(pid(*c)), running);
  kill(*c);
  ASSERT_TRUE(wait(*c, kGenerous));
  // The id may be given to a new process meanwhile, never with this start.
  EXPECT_NE(process_start_stamp(pid(*c)), running);
}

TEST(Process, KillReachesWhatTheChildStarted) {
  auto c = spawn(child({"parent"}));
  ASSERT_TRUE(c) << c.error();
  std::string seen;
  // "ready" is written by the grandchild, so once it is seen both processes are up and the kill
  // has two to reach. The sink returns false at that point to end the drain; the search covers the
  // gathered text because a word may be split between chunks.
  drain(
      *c,
      [&](std::string_view chunk) {
        seen.append(chunk);
        return seen.find("ready") == std::string::npos;
      },
      {}, kGenerous);
  ASSERT_NE(seen.find("ready"), std::string::npos);
  kill(*c);
  // The grandchild holds the pipe too: the end of file proves it died.
  EXPECT_TRUE(drain(*c, {}, {}, kGenerous));
  EXPECT_TRUE(wait(*c, kGenerous));
}

TEST(Process, KillAllChildren) {
  auto a = spawn(child({"sleep"}));
  auto b = spawn(child({"sleep"}));
  ASSERT_TRUE(a && b);
  // This ends the children but leaves their handles to the owners, who still wait on them as
  // usual.
  kill_all_children();
  EXPECT_TRUE(wait(*a, kGenerous));
  EXPECT_TRUE(wait(*b, kGenerous));
}

TEST(Process, DrainStopsWhenTheSinkSaysSo) {
  // A million bytes on each stream do not fit in the pipes, so the child is still in the middle of
  // writing when the sinks stop the drain.
  auto c = spawn(child({"spew", "1000000"}));
  ASSERT_TRUE(c) << c.error();
  std::size_t seen = 0;
  drain(
      *c,
      [&](std::string_view chunk) {
        seen += chunk.size();
        return false;
      },
      [&](std::string_view chunk) {
        seen += chunk.size();
        return false;
      });
  EXPECT_GT(seen, 0u);
  // The rest is still there for a later drain.
  EXPECT_TRUE(drain(*c, {}, {}));
  // Code 0 shows that the early stop neither closed the pipes nor killed the child.
  EXPECT_EQ(wait(*c, kGenerous), 0);
}

TEST(Process, OutputToFileOrDiscarded) {
  const fs::path dir = fresh_dir("files");
  std::error_code ec;
  SpawnOptions o = child({"spew", "10000"});
  o.out = OutputMode::File;
  o.out_file = dir / "out.txt";
  o.err = OutputMode::Discard;
  auto r = run_capture(o, kGenerous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  // A stream that is not piped leaves its captured text empty; that is no failure.
  EXPECT_TRUE(r->out.empty());
  EXPECT_TRUE(r->err.empty());
  // The exact size: the helper writes in blocks of 4096, here two whole ones and a last one of
  // 1808.
  EXPECT_EQ(fs::file_size(dir / "out.txt"), 10000u);
  fs::remove_all(dir, ec);
}

TEST(Process, EnvironmentAndFolder) {
  // The helper prints just the last part of its folder. A fixed name one level below the random
  // one makes the answer known, however the temporary folder is spelled.
  const fs::path dir = fresh_dir("cwd") / "tlv_process_cwd";
  fs::create_directories(dir);
  SpawnOptions o = child({"env", "TLV_TEST_VALUE"});
  o.env_extra = {{"TLV_TEST_VALUE", "hola mundo"}};
  auto r = run_capture(o, kGenerous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "hola mundo");

  SpawnOptions w = child({"cwd"});
  w.cwd = dir;
  r = run_capture(w, kGenerous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "tlv_process_cwd");
  std::error_code ec;
  // The folder from `fresh_dir` is the parent, so that is what has to go.
  fs::remove_all(dir.parent_path(), ec);
}

TEST(Process, MissingProgramIsAnError) {
  SpawnOptions o;
  // A bare name is looked up on the path, and the full path below is taken as it stands. Both must
  // fail in `spawn` itself rather than as the exit code of a started child.
  o.program = "tlv-no-such-program-here";
  EXPECT_FALSE(spawn(o));
  EXPECT_FALSE(find_on_path("tlv-no-such-program-here"));
  o.program = fs::temp_directory_path() / "tlv-no-such-program-here";
  EXPECT_FALSE(spawn(o));
}

TEST(Process, ArgumentWithNulIsRefused) {
  // The explicit length keeps the NUL and the b. The system's argument strings end at a NUL, so
  // passing this on would silently cut it to "a".
  EXPECT_FALSE(spawn(child({"args", std::string("a\0b", 3)})));
}

#ifndef _WIN32
TEST(Process, FindOnPath) {
  const auto sh = find_on_path("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->is_absolute());
  auto r = run_capture(program("sh", {"-c", "echo hi; exit 3"}), kGenerous);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "hi\n");
  EXPECT_EQ(r->exit_code, 3);
}
#endif

TEST(WindowsCommandLine, Quoting) {
  // Backslashes are doubled only in front of a quote. In the last case the two before the quote
  // become four and a fifth escapes the quote itself; a trailing backslash is doubled because the
  // closing quote follows it; back\slash needs no quoting at all.
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{}, "C:\\x\\ffmpeg.exe"},
      {{"-i", "a b.mp4"}, R"(C:\x\ffmpeg.exe -i "a b.mp4")"},
      {{""}, R"(C:\x\ffmpeg.exe "")"},
      {{"a\"b"}, R"(C:\x\ffmpeg.exe "a\"b")"},
      {{"C:\\dir with blank\\"}, R"(C:\x\ffmpeg.exe "C:\dir with blank\\")"},
      {{"back\\slash"}, R"(C:\x\ffmpeg.exe back\slash)"},
      {{"\\\\\"x"}, R"(C:\x\ffmpeg.exe "\\\\\"x")"},
  };
  for (const auto& c : cases) {
    auto line = windows_command_line("C:\\x\\ffmpeg.exe", c.args);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, c.line);
  }
  EXPECT_EQ(*windows_command_line("C:\\Program Files\\x.exe", {"a"}),
            "\"C:\\Program Files\\x.exe\" a");
  // A quote in the program's own path is refused, not escaped.
  EXPECT_FALSE(windows_command_line("C:\\a\"b.exe", {}));
  EXPECT_FALSE(windows_command_line("C:\\x.exe", {std::string("a\0b", 3)}));
  // Batch files go through the command interpreter, which acts on & and % by its own rules, so
  // such arguments are refused for them. The extension is matched whatever its case, and ordinary
  // paths with blanks still pass.
  EXPECT_FALSE(windows_command_line("C:\\t\\run.CMD", {"a&calc"}));
  EXPECT_FALSE(windows_command_line("C:\\t\\run.bat", {"%PATH%"}));
  EXPECT_TRUE(windows_command_line("C:\\t\\run.cmd", {"C:\\some folder\\x"}));
}

}  // namespace
}  // namespace tlv::os
