#include "base/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "fixture.h"

namespace fs = std::filesystem;
using tlv::test::ProgramFolderTest;

namespace {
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

TEST_F(ProgramFolderTest, LogRotatesOnlyAboveTwoMebibytes) {
  const fs::path log = tlv::data_dir() / "tolvana.log";
  const fs::path previous = tlv::data_dir() / "tolvana.anterior.log";
  write(previous, "muy viejo\n");
  write(log, std::string(2097152, 'x'));

  tlv::log_line("a");  // exactly 2 MiB stays in place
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
