// The program's command-line reading end to end: a child started through the
// process layer (quoted for CreateProcessW on Windows) gets back exactly the
// words it was given, read from its real command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "os/process.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace tlv::os;

std::vector<std::string> words_of(const std::string& out) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1f') words.push_back(out.substr(start, i - start)), start = i + 1;
  }
  return words;
}

std::vector<std::string> run_child(const fs::path& program, const std::vector<std::string>& args) {
  SpawnOptions o;
  o.program = program;
  o.args = args;
  auto r = run_capture(o, tlv::test::kToolBound);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  if (!r) return {};
  EXPECT_EQ(r->exit_code, 0) << r->err;
  return words_of(r->out);
}

const std::vector<std::vector<std::string>> kCases = {
    {},
    {"--version"},
    {"--apply-update", "C:\\nueva versión\\", "C:\\Program Files\\Tolvana", "42"},
    {"", "a b", "\ttab", "fin "},
    {"\"", "\"\"", "a\"b", "\"entre comillas\""},
    {"\\", "\\\\", "a\\b", "fin\\", "dos\\\\", "\\\"", "\\\\\""},
    {"Ñandú € \xF0\x9F\x8E\xAC", "日本語"},
};

TEST(CommandLine, WordsArriveUnchanged) {
  for (const auto& args : kCases) EXPECT_EQ(run_child(TLV_CMDLINE_CHILD, args), args);
}

// The program path itself holds blanks: the first word still ends right.
TEST(CommandLine, ProgramPathWithBlanks) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("tlv cmd línea " + std::to_string(rd()));
  fs::create_directories(dir);
  const fs::path copy = dir / fs::path(TLV_CMDLINE_CHILD).filename();
  fs::copy_file(TLV_CMDLINE_CHILD, copy);
  const std::vector<std::string> args = {"--no-window", "x y"};
  EXPECT_EQ(run_child(copy, args), args);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
