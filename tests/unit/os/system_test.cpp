// The system services of the platform layer, run against the real backend:
// under wine for the Windows build, natively on Linux.
#include "os/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "os/process.h"

namespace {

namespace fs = std::filesystem;
using namespace tlv::os;

TEST(System, KnownFolders) {
  auto profile = known_folder(KnownFolder::Profile);
  ASSERT_TRUE(profile);
  EXPECT_TRUE(profile->is_absolute());
  EXPECT_TRUE(fs::is_directory(*profile));
#ifdef _WIN32
  // The shell knows both folders, inside the user's profile.
  for (KnownFolder f : {KnownFolder::Videos, KnownFolder::Downloads}) {
    auto folder = known_folder(f);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_absolute());
    EXPECT_EQ(folder->parent_path(), *profile) << folder->string();
  }
#else
  for (KnownFolder f : {KnownFolder::Videos, KnownFolder::Downloads}) {
    if (auto folder = known_folder(f)) EXPECT_TRUE(folder->is_absolute());
  }
#endif
}

TEST(System, SecureRandomLooksRandom) {
  std::array<unsigned char, 32> a{}, b{};
  secure_random(a.data(), a.size());
  secure_random(b.data(), b.size());
  EXPECT_NE(a, b);
  // A megabyte holds every byte value, about 4,096 times each.
  std::string big(1 << 20, '\0');
  secure_random(big.data(), big.size());
  std::array<int, 256> counts{};
  for (unsigned char c : big) ++counts[c];
  EXPECT_GT(*std::min_element(counts.begin(), counts.end()), 3000);
  EXPECT_LT(*std::max_element(counts.begin(), counts.end()), 5200);
  secure_random(nullptr, 0);
}

TEST(System, OwnExecutableAndProcess) {
  auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(fs::is_regular_file(*exe));
  EXPECT_EQ(exe->stem(), "test_os");
  const std::uint32_t me = current_process_id();
  bool listed = false;
  for (const auto& p : process_list()) {
    if (p.pid == me) {
      listed = true;
      EXPECT_EQ(fs::path(p.exe_name).stem(), "test_os") << p.exe_name;
    }
  }
  EXPECT_TRUE(listed);
  auto image = process_image_path(me);
  ASSERT_TRUE(image);
  EXPECT_TRUE(fs::equivalent(*image, *exe));
  EXPECT_FALSE(process_image_path(0xFFFFFFF0u));
}

TEST(System, EnvironmentCarriesUnicode) {
  const std::string value = "Ñandú € \xF0\x9F\x8E\xAC";
  ASSERT_TRUE(env_set("TLV_PRUEBA_ENTORNO", value));
  EXPECT_EQ(env_get("TLV_PRUEBA_ENTORNO"), value);
  ASSERT_TRUE(env_set("TLV_PRUEBA_ENTORNO", ""));
  EXPECT_EQ(env_get("TLV_PRUEBA_ENTORNO"), "");
  ASSERT_TRUE(env_unset("TLV_PRUEBA_ENTORNO"));
  EXPECT_FALSE(env_get("TLV_PRUEBA_ENTORNO"));
}

TEST(System, Clocks) {
  const LocalTime t = local_time_now();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 60 && t.millisecond >= 0 && t.millisecond <= 999);
  EXPECT_GT(unix_time_now(), 1.7e9);
}

#ifndef _WIN32
// What the program starts after lowering its priority (ffmpeg above all)
// runs at that priority too, and lowering twice does not lower further.
// Linux keeps the nice value per thread and a child takes its starter's, so
// the test lowers a thread of its own and leaves the rest of the run alone.
TEST(System, LowerPriorityHoldsForWhatTheProgramStarts) {
  std::optional<decltype(run_capture(SpawnOptions{}, std::chrono::minutes(5)))> seen;
  std::thread([&] {
    lower_process_priority();
    lower_process_priority();
    SpawnOptions options;
    options.program = "sh";
    // The nice value: the 19th field of the process's own stat line, counted
    // after the name in parentheses.
    options.args = {"-c", "sed 's/.*) //' /proc/self/stat | cut -d' ' -f17"};
    seen = run_capture(options, std::chrono::minutes(5));
  }).join();
  ASSERT_TRUE(seen && *seen) << (seen ? (*seen).error() : "no run");
  EXPECT_EQ((*seen)->out, "10\n");
}
#endif

}  // namespace
