/*
 * Checks the two tests of form that a clip id must pass: is_day_name for a day folder, and
 * clip_id_valid for a whole day/folder/name id. Both look at the text alone, so a well-formed id
 * may still name nothing on disk.
 */
#include <gtest/gtest.h>

#include "clips/clips.h"

namespace tlv::clips {
namespace {

TEST(DayName, Shapes) {
  EXPECT_TRUE(is_day_name("2026-12-04"));
  // Only digits, hyphens and length count; the calendar is not consulted, so month 99 passes.
  EXPECT_TRUE(is_day_name("9999-99-99"));
  EXPECT_FALSE(is_day_name("2026-1-04"));
  EXPECT_FALSE(is_day_name("2026_12_04"));
  EXPECT_FALSE(is_day_name("2026-12-0a"));
  EXPECT_FALSE(is_day_name("2026-12-041"));
  EXPECT_FALSE(is_day_name(""));
}

// The id is a std::string, not a char pointer, so that a row can hold a zero byte in the middle.
struct IdCase {
  std::string id;
  bool valid;
};

TEST(ClipIdValid, Table) {
  using namespace std::string_literals;
  // The folder must be Bajas, Manual or Muertes in exactly that case, while the extension may be
  // in any case. Two dots, a backslash, a colon or a further slash in the name refuse the id,
  // since each could lead a path elsewhere. Accents, spaces and quotes are fine.
  const IdCase cases[] = {
      {"2026-12-04/Bajas/x.MP4", true},
      {"2026-12-04/Manual/MRV_2026-12-04_10-00-00.mp4", true},
      {"2026-12-04/Muertes/a.mp4", true},
      {"2026-12-04/Manual/.mp4", true},  // well formed, names no clip
      {"2026-12-04/Bajas/sub/x.mp4", false},
      {"2026-12-04/bajas/x.mp4", false},
      {"2026-12-04/Otros/x.mp4", false},
      {"2026-12-04/Bajas/..x.mp4", false},
      {"2026-12-04/Bajas/a\\x.mp4", false},
      {"2026-12-04/Bajas/x.mp4.txt", false},
      {"2026-12-04/Bajas/mp4", false},
      {"2026-1-04/Bajas/x.mp4", false},
      {"../Bajas/x.mp4", false},
      {"2026-12-04/Bajas", false},
      {"", false},
      // Text the recorder never writes: control characters and broken UTF-8.
      {"2026-12-04/Bajas/x\0y.mp4"s, false},
      {"2026-12-04/Bajas/x\ny.mp4", false},
      {"2026-12-04/Bajas/x\ty.mp4", false},
      {"2026-12-04/Bajas/x\x7Fy.mp4", false},
      {"2026-12-04/Bajas/x\xC2\x85y.mp4", false},
      {"2026-12-04/Bajas/x\xFFy.mp4", false},
      {"2026-12-04/Bajas/ñandú & 'co'.mp4", true},
      {"2026-12-04/Bajas/C:x.mp4", false},
      {"2026-12-04/Bajas/x.mp4:flujo.mp4", false},
      {"2026-12-04/Bajas/X.MP4", true},
  };
  for (const IdCase& c : cases) {
    EXPECT_EQ(clip_id_valid(c.id), c.valid) << c.id;
  }
}

TEST(ClipIdValid, UnicodeLowerCaseOfTheExtension) {
  // "İ" lower-cases to two characters; the test is on the lower-cased name.
  EXPECT_TRUE(clip_id_valid("2026-12-04/Bajas/x.Mp4"));
  // These bytes are "İ" in UTF-8. Lower-casing makes them three bytes instead of two, so an
  // extension position measured on the original name would be wrong afterwards.
  EXPECT_TRUE(clip_id_valid("2026-12-04/Bajas/\xC4\xB0.mp4"));
}

}  // namespace
}  // namespace tlv::clips
