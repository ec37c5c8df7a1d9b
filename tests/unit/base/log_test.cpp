/*
 * Tests the program log through the file it leaves on disk. log_line turns a message into one
 * entry, puts a local time stamp before it and appends it to tolvana.log in the data folder; the
 * tests read that file back and check its bytes. They cover a torn last entry, rotation by size,
 * writers on several threads and messages with control bytes. log_entry_text is also tested alone,
 * where no file or stamp is needed.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "fixture.h"

namespace fs = std::filesystem;
using tlv::test::ProgramFolderTest;

namespace {
// A stamp has 10 characters of date, a space and 8 of time, 19 in all, which is why the tests
// below cut their lines at 19.
const std::regex kStamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
}

TEST(LocalTimeText, LogForm) {
  EXPECT_TRUE(std::regex_match(tlv::local_time_text(), kStamp)) << tlv::local_time_text();
}

TEST_F(ProgramFolderTest, LogLineCreatesTheDataFolderAndAppends) {
  tlv::log_line("[PRUEBA] uno");
  tlv::log_line("dos · ñ");
  std::string text = read(tlv::data_dir() / "tolvana.log");
  std::istringstream lines(text);
  std::string line;
  std::vector<std::string> seen;
  while (std::getline(lines, line)) seen.push_back(line);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(std::regex_match(seen[0].substr(0, 19), kStamp));
  EXPECT_EQ(seen[0].substr(19), " [PRUEBA] uno");
  EXPECT_EQ(seen[1].substr(19), " dos · ñ");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// An entry cut short (the program killed mid-write, a full disk) leaves no
// "\n" at the end; the next entry still starts its own line.
TEST_F(ProgramFolderTest, AnEntryAfterATornOneStartsItsOwnLine) {
  const fs::path log = tlv::data_dir() / "tolvana.log";
  fs::create_directories(log.parent_path());
  { std::ofstream(log, std::ios::binary) << "2026-12-16 07:00:00 [EXPORTAR] cort"; }
  tlv::log_line("[PRUEBA] entera");
  const std::string text = read(log);
  // The file written above holds no break, so the first one found must come from log_line, placed
  // before its own stamp.
  const std::size_t cut = text.find('\n');
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(text.substr(0, cut), "2026-12-16 07:00:00 [EXPORTAR] cort");
  const std::string next = text.substr(cut + 1);
  EXPECT_TRUE(std::regex_match(next.substr(0, 19), kStamp)) << next;
  EXPECT_EQ(next.substr(19), " [PRUEBA] entera\n");
}

TEST_F(ProgramFolderTest, LogRotatesOnlyAboveTwoMebibytes) {
  const fs::path log = tlv::data_dir() / "tolvana.log";
  const fs::path previous = tlv::data_dir() / "tolvana.anterior.log";
  write(previous, "muy viejo\n");
  write(log, std::string(2097151, 'x') + "\n");

  tlv::log_line("a");  // exactly 2 MiB stays in place
  // The stamp, then a space, the letter and the break. The size is compared before the append, so
  // a file of 2097151 + 1 = 2097152 bytes still takes "a" and ends at 2097174, which makes the
  // next call rotate.
  const std::uintmax_t line_size = 19 + 3;
  EXPECT_EQ(fs::file_size(log), 2097152u + line_size);
  EXPECT_EQ(read(previous), "muy viejo\n");

  tlv::log_line("b");  // now above: the old log replaces the previous one
  EXPECT_EQ(fs::file_size(previous), 2097152u + line_size);
  std::string fresh = read(log);
  EXPECT_EQ(fresh.size(), line_size);
  EXPECT_EQ(fresh.substr(19), " b\n");
}

TEST_F(ProgramFolderTest, LinesOfManyThreadsStayWhole) {
  constexpr int kThreads = 6;
  constexpr int kLines = 200;
  const std::string filler(300, 'z');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) tlv::log_line("hilo " + std::to_string(t) + " " + filler);
    });
  }
  for (auto& t : threads) t.join();
  std::istringstream lines(read(tlv::data_dir() / "tolvana.log"));
  std::string line;
  int count = 0;
  const std::regex whole(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} hilo \d z{300})");
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, whole)) << line.substr(0, 60);
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogEntryText, EveryEntryIsOneLineOfUtf8) {
  struct Case {
    std::string message;
    std::string entry;
  };
  // CR, LF, U+0085, U+2028 and U+2029 each become one space, so "\r\n" gives two. Other control
  // characters and bytes that are not UTF-8 become visible escapes, while backslashes and quotes
  // already in the message stay as they are.
  const Case cases[] = {
      {"a\r\nb", "a  b"},
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", "a b c d"},
      {"\x0b\x0c\x1c\x1d\x1e", "\\u000b\\u000c\\u001c\\u001d\\u001e"},
      {std::string("nul\0esc\x1b", 8), "nul\\u0000esc\\u001b"},
      {"tab\tdel\x7f", "tab\\tdel\\u007f"},
      {"c1 \xC2\x81\xC2\x9f", "c1 \\u0081\\u009f"},
      {"roto \xff\xC3", "roto \\xff\\xc3"},
      {"dos · ñ 🔥 \\ \"", "dos · ñ 🔥 \\ \""},
  };
  for (const Case& c : cases) EXPECT_EQ(tlv::log_entry_text(c.message), c.entry) << c.entry;
}

TEST_F(ProgramFolderTest, ControlBytesNeverSplitALogLine) {
  std::string garbage;
  for (int b = 0; b < 256; ++b) garbage += static_cast<char>(b);
  tlv::log_line("[AJUSTES] " + garbage);
  tlv::log_line("siguiente");
  const std::string text = read(tlv::data_dir() / "tolvana.log");
  EXPECT_TRUE(tlv::utf8_valid(text));
  std::size_t breaks = 0;
  for (char c : text) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and fail the
    // comparison with 0x20.
    const auto b = static_cast<unsigned char>(c);
    if (c == '\n') ++breaks;
    else EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "byte " << int(b);
  }
  EXPECT_EQ(breaks, 2u);
  EXPECT_EQ(text.substr(text.size() - 10), "siguiente\n");
}
