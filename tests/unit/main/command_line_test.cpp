/*
 * Checks the path from a raw command line to the mode the program starts in. split_command_line
 * drops the program name and gives the remaining words, choose_one_shot_mode picks a mode from
 * such words, and parse_wait_pid reads the process number among them. The splitter is also run
 * against windows_command_line, so both must keep the same quoting rules.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "os/process.h"

namespace tlv::app {
namespace {

using Words = std::vector<std::string>;

// Backslashes are special only before a quote, where each pair gives one and an odd one left over
// makes the quote literal. So a\\"b c" gives a\b c, with the quote opening a quoted part, while
// a\\\"b gives a\"b. Elsewhere they stay, as in C:\dir\. Inside quotes a doubled quote gives one
// quote: "a""b" reads as a"b. An empty pair gives an empty word in the middle but none at the end,
// while a lone quote at the end does give one.
TEST(SplitCommandLine, Table) {
  const struct {
    const char* line;
    Words words;
  } cases[] = {
      {"", {}},
      {"Tolvana.exe", {}},
      {"Tolvana.exe   ", {}},
      {R"("C:\Program Files\Tolvana\Tolvana.exe")", {}},
      {R"("C:\Program Files\Tolvana\Tolvana.exe" --version)", {"--version"}},
      {R"(C:\a" b"\T.exe --x)", {"--x"}},
      {"T.exe\t--startup  \t --no-tray", {"--startup", "--no-tray"}},
      {R"(T.exe "a b" c)", {"a b", "c"}},
      {R"(T.exe a"b c"d)", {"ab cd"}},
      {R"(T.exe "say ""hi""")", {"say \"hi\""}},
      {R"(T.exe "a""b")", {"a\"b"}},
      {R"(T.exe a\"b)", {"a\"b"}},
      {R"(T.exe a\\"b c")", {"a\\b c"}},
      {R"(T.exe a\\\"b)", {"a\\\"b"}},
      {R"(T.exe a\\\\"b")", {"a\\\\b"}},
      {R"(T.exe C:\dir\ x\y)", {"C:\\dir\\", "x\\y"}},
      {R"(T.exe "C:\dir with blank\\")", {"C:\\dir with blank\\"}},
      {R"(T.exe "" x)", {"", "x"}},
      {R"(T.exe x "")", {"x"}},
      {R"(T.exe x ")", {"x", ""}},
      {R"(T.exe "open)", {"open"}},
      {R"(T.exe "open ended  )", {"open ended  "}},
      {"T.exe ñandú \"ü 中\"", {"ñandú", "ü 中"}},
      {"T.exe a\nb", {"a\nb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_command_line(c.line), c.words) << c.line;
  }
}

TEST(SplitCommandLine, ReadsBackWhatTheProcessLayerQuotes) {
  // These words need different quoting: blanks, tabs, quotes and backslashes in several positions.
  // In "end \" the blank calls for quotes, so the final backslash must be doubled or it would
  // escape the closing quote.
  const Words args = {
      "plain", "with blank", "\"quoted\"", "a\"b",       "trail\\", "trail\\\\",         "\\\"",
      "x",     "tab\there",  "ñ ü",        "a\\\\\"b c", "end \\",  "\\\\server\\share",
  };
  auto line = os::windows_command_line("C:\\Program Files\\Tolvana\\Tolvana.exe", args);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(split_command_line(*line), args) << *line;
  // An empty argument in the middle survives too.
  line = os::windows_command_line("T.exe", {"a", "", "b"});
  ASSERT_TRUE(line);
  EXPECT_EQ(split_command_line(*line), (Words{"a", "", "b"}));
}

// The whole word must be a decimal number with at most one plus sign in front; otherwise the
// result is 0, so 12x does not give 12. 4294967295 is the largest 32-bit value, and the next
// number gives 0 instead of wrapping round.
TEST(WaitPid, Table) {
  const struct {
    const char* word;
    std::uint32_t pid;
  } cases[] = {
      {"42", 42},        {"+42", 42},
      {"12x", 0},        {"4294967295", 4294967295u},
      {"4294967296", 0}, {"99999999999999999999", 0},
      {"", 0},           {"+", 0},
      {"-1", 0},         {"++1", 0},
      {" 1", 0},         {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wait_pid(c.word), c.pid) << c.word;
}

// Options match exactly, including case and both dashes. --apply-update needs two words after it
// and takes them whatever they are: in "--apply-update one --uninstall" the last word is the
// second folder, not a request to uninstall. With only one word after it, it selects nothing.
TEST(OneShotModes, Table) {
  const struct {
    Words words;
    OneShotMode mode;
  } cases[] = {
      {{}, OneShotMode::None},
      {{"--version"}, OneShotMode::Version},
      {{"--startup", "--version"}, OneShotMode::Version},
      {{"--VERSION"}, OneShotMode::None},
      {{"-version"}, OneShotMode::None},
      {{"--version", "--uninstall"}, OneShotMode::Uninstall},
      {{"--desinstalar"}, OneShotMode::Uninstall},
      {{"--apply-update", "only-one"}, OneShotMode::None},
      {{"--apply-update", "only-one", "--version"}, OneShotMode::ApplyUpdate},
      {{"--apply-update", "one", "--uninstall"}, OneShotMode::ApplyUpdate},
      {{"x", "--apply-update"}, OneShotMode::None},
      {{"--apply-update", "a"}, OneShotMode::None},
      {{"--apply-update", "a", "--version"}, OneShotMode::ApplyUpdate},
      {{"--startup", "--no-window", "--no-tray"}, OneShotMode::None},
  };
  for (const auto& c : cases) {
    std::string text;
    for (const auto& w : c.words) text += w + " ";
    EXPECT_EQ(choose_one_shot_mode(c.words).mode, c.mode) << text;
  }
}

TEST(OneShotModes, ApplyUpdateArguments) {
  // The two words after --apply-update are the folders and the third is the process to wait for.
  // Other options may stand before or after that group. Here --version supplies the new version
  // instead of selecting its own mode, although it comes first.
  auto choice = choose_one_shot_mode({"--quiet", "--version", "0.6.0", "--apply-update",
                                      "C:\\tmp\\nueva", "C:\\Program Files\\Tolvana", "+42",
                                      "--from-version", "0.5.27", "--no-relaunch"});
  ASSERT_EQ(choice.mode, OneShotMode::ApplyUpdate);
  EXPECT_EQ(path_to_utf8(choice.apply.new_dir), "C:\\tmp\\nueva");
  EXPECT_EQ(path_to_utf8(choice.apply.install_dir), "C:\\Program Files\\Tolvana");
  EXPECT_EQ(choice.apply.wait_pid, 42u);
  EXPECT_EQ(choice.apply.new_version, "0.6.0");
  EXPECT_EQ(choice.apply.old_version, "0.5.27");
  EXPECT_TRUE(choice.apply.quiet);
  EXPECT_TRUE(choice.apply.no_relaunch);

  // The first occurrence counts; missing options give empty texts and 0.
  choice = choose_one_shot_mode(
      {"--apply-update", "n", "i", "--apply-update", "x", "y", "--from-version"});
  // The second --apply-update stands where the process number is expected, so it reads as 0 and
  // its folders x and y are ignored. --from-version is the last word and has no value to take.
  ASSERT_EQ(choice.mode, OneShotMode::ApplyUpdate);
  EXPECT_EQ(path_to_utf8(choice.apply.new_dir), "n");
  EXPECT_EQ(path_to_utf8(choice.apply.install_dir), "i");
  EXPECT_EQ(choice.apply.wait_pid, 0u);  // "--apply-update" is not a number
  EXPECT_EQ(choice.apply.new_version, "");
  EXPECT_EQ(choice.apply.old_version, "");
  EXPECT_FALSE(choice.apply.quiet);
  EXPECT_FALSE(choice.apply.no_relaunch);

  // A missing, malformed or too large process number does not cancel the update; it only leaves
  // wait_pid at 0.
  choice = choose_one_shot_mode({"--apply-update", "n", "i"});
  EXPECT_EQ(choice.apply.wait_pid, 0u);
  choice = choose_one_shot_mode({"--apply-update", "n", "i", "12x"});
  EXPECT_EQ(choice.apply.wait_pid, 0u);
  choice = choose_one_shot_mode({"--apply-update", "n", "i", "4294967296"});
  EXPECT_EQ(choice.apply.wait_pid, 0u);
  // "--version" as the last word gives an empty new version.
  choice = choose_one_shot_mode({"--apply-update", "n", "i", "7", "--version"});
  EXPECT_EQ(choice.apply.wait_pid, 7u);
  EXPECT_EQ(choice.apply.new_version, "");
}

}  // namespace
}  // namespace tlv::app
