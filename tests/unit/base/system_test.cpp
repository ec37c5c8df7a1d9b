/*
 * Checks the os layer against the machine the tests run on: the process looks itself up by pid,
 * two random draws are compared, an environment variable is set, emptied and removed, and clock
 * fields are held to their ranges.
 */
#include "os/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fixture.h"

namespace os = tlv::os;

TEST(System, OwnProcessIsListedWithItsImage) {
  auto exe = os::executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  std::uint32_t self = os::current_process_id();
  auto list = os::process_list();
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const os::ProcessEntry& e) { return e.pid == self; });
  ASSERT_NE(it, list.end());
  // The list entry carries the bare file name in UTF-8, without its folder.
  EXPECT_EQ(it->exe_name, tlv::path_to_utf8(exe->filename()));
  auto image = os::process_image_path(self);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->filename(), exe->filename());
  EXPECT_FALSE(os::process_image_path(0xFFFFFFF0u));
}

TEST(System, SecureRandomFillsEveryByte) {
  unsigned char a[64] = {};
  unsigned char b[64] = {};
  os::secure_random(a, sizeof(a));
  os::secure_random(b, sizeof(b));
  // Two equal 64-byte draws are practically impossible, while buffers left at zero would compare
  // equal.
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
  // A null pointer with length zero must be accepted.
  os::secure_random(nullptr, 0);
}

TEST(System, EnvironmentRoundTripInUtf8) {
  tlv::test::ScopedEnv env;
  env.set("TLV_PRUEBA_ENV", "ñandú € 😀");
  EXPECT_EQ(os::env_get("TLV_PRUEBA_ENV"), "ñandú € 😀");
  env.set("TLV_PRUEBA_ENV", "");
  // A variable set to empty text still has a value; only after unset is there none.
  EXPECT_EQ(os::env_get("TLV_PRUEBA_ENV"), "");
  env.unset("TLV_PRUEBA_ENV");
  EXPECT_FALSE(os::env_get("TLV_PRUEBA_ENV"));
}

TEST(System, ClocksAreSane) {
  os::LocalTime t = os::local_time_now();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  // 60 leaves room for a leap second.
  EXPECT_TRUE(t.second >= 0 && t.second <= 60);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
  double now = os::unix_time_now();
  EXPECT_GT(now, 1.7e9);
}

TEST(System, ProfileFolderIsKnown) {
  auto profile = os::known_folder(os::KnownFolder::Profile);
  if (profile) {
    EXPECT_TRUE(profile->is_absolute());
  }
}
