// Which written paths name one place, and the long form that the system
// reads past 260 characters: the real backend, under wine for the Windows
// build, natively on Linux.
#include "os/path_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/utf16.h"

namespace {

namespace fs = std::filesystem;
using tlv::os::path_from_utf8;
using tlv::os::path_is_absolute;
using tlv::os::path_long_form;
using tlv::os::path_to_utf8;

struct AbsoluteCase {
  const char* path;
  bool absolute;
};

#ifdef _WIN32
constexpr AbsoluteCase kAbsolute[] = {
    {R"(C:\videos)", true},
    {"c:/videos", true},
    {R"(C:\)", true},
    {R"(\\servidor\comp\videos)", true},
    {"//servidor/comp/videos", true},
    {R"(\\?\C:\videos)", true},
    {R"(\\?\UNC\servidor\comp)", true},
    {R"(C:videos)", false},  // the drive's current folder
    {R"(\videos)", false},   // the current drive
    {"/videos", false},
    {R"(videos\salida)", false},
    {"", false},
};
#else
constexpr AbsoluteCase kAbsolute[] = {
    {"/home/u/videos", true},
    {"/", true},
    {"videos/salida", false},
    {R"(\\servidor\comp\videos)", false},
    {"", false},
};
#endif

TEST(PathIsAbsolute, FollowsTheSystemsRules) {
  for (const AbsoluteCase& c : kAbsolute) {
    EXPECT_EQ(path_is_absolute(path_from_utf8(c.path)), c.absolute) << c.path;
  }
}

// A long folder name, so that a case passes the old limit of 260 characters.
const std::string kLong(250, 'a');

struct LongCase {
  std::string path;
  std::string long_form;
};

TEST(PathLongForm, IsTheFormTheSystemReadsLiterally) {
#ifdef _WIN32
  const LongCase cases[] = {
      {R"(C:\)" + kLong + R"(\salida)", R"(\\?\C:\)" + kLong + R"(\salida)"},
      {"C:/" + kLong + "/./a/../salida/", R"(\\?\C:\)" + kLong + R"(\salida)"},
      {R"(C:\..\)" + kLong, R"(\\?\C:\)" + kLong},
      {R"(\\servidor\comp\)" + kLong, R"(\\?\UNC\servidor\comp\)" + kLong},
      {"//servidor/comp/../../" + kLong, R"(\\?\UNC\servidor\comp\)" + kLong},
      {R"(\\?\C:\a\..\)" + kLong, R"(\\?\C:\a\..\)" + kLong},  // read literally already
      {R"(videos\)" + kLong, R"(videos\)" + kLong},
      {R"(C:videos\)" + kLong, R"(C:videos\)" + kLong},
      // Within the old limit the usual form stays.
      {R"(C:\videos\.\salida)", R"(C:\videos\.\salida)"},
      {R"(\\servidor\comp\videos)", R"(\\servidor\comp\videos)"},
  };
#else
  const LongCase cases[] = {
      {"/home/u/" + kLong, "/home/u/" + kLong},
      {"videos/salida", "videos/salida"},
  };
#endif
  for (const LongCase& c : cases) {
    EXPECT_EQ(path_to_utf8(path_long_form(path_from_utf8(c.path))), c.long_form) << c.path;
  }
}

}  // namespace
