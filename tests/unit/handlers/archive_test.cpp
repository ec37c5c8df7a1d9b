/*
 * Checks how a clip is marked as archived: sidecar_with_archived edits the JSON text, and
 * clip_archive applies such an edit to the file beside the clip and words the reply. The table
 * drives the text edit without touching the disk; the other tests use a temporary install. The
 * central rule is that all bytes outside the one value stay as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "handlers/handlers.h"
#include "temp_install.h"

namespace tlv::handlers {
namespace {

namespace fs = std::filesystem;
using testing_support::TempInstall;

struct EditCase {
  const char* name;
  const char* before;
  bool on;
  const char* after;  // nullptr: refused
};

// Parametrized by EditCase; the table below supplies the values.
class SidecarEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(SidecarEdit, ChangesOnlyArchivado) {
  // Empty means refused, so the caller has no text to write back.
  const std::optional<std::string> edited = sidecar_with_archived(GetParam().before, GetParam().on);
  if (GetParam().after == nullptr) {
    EXPECT_FALSE(edited) << GetParam().name;
  } else {
    ASSERT_TRUE(edited) << GetParam().name;
    EXPECT_EQ(*edited, GetParam().after) << GetParam().name;
  }
}

// The numbers are ones that parsing and printing could alter: 9007199254740993 is 2^53 + 1, which
// a double cannot hold, and 1.50 would lose its zero. A nested "archivado" is not the clip's own,
// so that case gains a new member at the top level. An escaped key still matches once decoded, and
// its spelling is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, SidecarEdit,
    ::testing::Values(
        EditCase{
            "big integers and order kept",
            R"({"id":18446744073709551615,"ts":-9223372036854775808,"f":1.50,"archivado":false,"z":1.0e300})",
            true,
            R"({"id":18446744073709551615,"ts":-9223372036854775808,"f":1.50,"archivado":true,"z":1.0e300})"},
        EditCase{"added last", R"({"a":9007199254740993,"b":[1,{"archivado":false}]})", true,
                 R"({"a":9007199254740993,"b":[1,{"archivado":false}],"archivado":true})"},
        EditCase{"unarchive keeps the member", R"({"archivado":true})", false,
                 R"({"archivado":false})"},
        EditCase{"layout kept", "{\r\n  \"x\": \"a,}\\\"b\",\r\n  \"archivado\" : null\r\n}\r\n",
                 true, "{\r\n  \"x\": \"a,}\\\"b\",\r\n  \"archivado\" : true\r\n}\r\n"},
        EditCase{"escaped key", R"({"archiv\u0061do":false,"n":1})", true,
                 R"({"archiv\u0061do":true,"n":1})"},
        EditCase{"empty object", " { } ", true, R"( { "archivado":true} )"},
        EditCase{"null becomes object", "null", true, R"({"archivado":true})"},
        EditCase{"array refused", "[1,2]", true, nullptr},
        EditCase{"text refused", "\"x\"", true, nullptr},
        EditCase{"broken refused", "{\"a\":", true, nullptr}),
    [](const auto& info) {
      // Test names cannot hold spaces, so other characters become underscores: "empty object" runs
      // as empty_object. Two cases must not end up with the same name.
      std::string name;
      for (const char c : std::string(info.param.name)) name += std::isalnum(c) ? c : '_';
      return name;
    });

TEST(ClipArchive, RewritesTheRecordersSidecar) {
  TempInstall install;
  const fs::path clip = install.root / "clips" / "2026-12-01" / "Bajas" / "a.mp4";
  const fs::path sidecar = clip.parent_path() / "a.json";
  // The uid is above 2^53, so a trip through a double could change it.
  const std::string before = R"({"kills":[{"t":12.25,"uid":76561198000000001}],"archivado":false})";
  TempInstall::write(clip, "video");
  TempInstall::write(sidecar, before);

  const Json on = clip_archive("2026-12-01/Bajas/a.mp4", clip, true);
  EXPECT_EQ(on, (Json{{"ok", true}, {"msg", "Archivado en Mirvo: ya no se borrará solo"}}));
  EXPECT_EQ(TempInstall::read(sidecar),
            R"({"kills":[{"t":12.25,"uid":76561198000000001}],"archivado":true})");
  // Archiving twice succeeds and leaves the same text, with no second member.
  const Json again = clip_archive("2026-12-01/Bajas/a.mp4", clip, true);
  EXPECT_EQ(again["ok"], true);
  EXPECT_EQ(TempInstall::read(sidecar),
            R"({"kills":[{"t":12.25,"uid":76561198000000001}],"archivado":true})");
  const Json off = clip_archive("2026-12-01/Bajas/a.mp4", clip, false);
  EXPECT_EQ(off, (Json{{"ok", true}, {"msg", "Ya no está archivado"}}));
  // Undoing gives back the starting text byte for byte.
  EXPECT_EQ(TempInstall::read(sidecar), before);
  // Nothing but the sidecar is left in the folder.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(clip.parent_path())) {
    (void)entry;
    ++files;
  }
  // The clip and its sidecar; a temporary file left by the rewrite would make three.
  EXPECT_EQ(files, 2);
}

TEST(ClipArchive, MissingClipOrSidecar) {
  TempInstall install;
  EXPECT_EQ(clip_archive("x", std::nullopt, true),
            (Json{{"ok", false}, {"msg", "clip no encontrado"}}));
  const fs::path upper = install.root / "clips" / "B.MP4";
  TempInstall::write(upper, "video");
  TempInstall::write(install.root / "clips" / "B.json", "{}");  // named otherwise
  // B.json is not taken for the sidecar of B.MP4, although a.json serves a.mp4: the upper-case
  // ending is not swapped for .json. The next check shows that the other file was not touched.
  const Json reply = clip_archive("id", upper, true);
  EXPECT_EQ(reply["msg"], "Este clip no tiene marcas (.json); los manuales no se borran solos.");
  EXPECT_EQ(TempInstall::read(install.root / "clips" / "B.json"), "{}");
  TempInstall::write(install.root / "clips" / "B.MP4.json", "[]");
  // An array has no member to set, as in the table above, so the reply is not a success.
  EXPECT_EQ(clip_archive("id", upper, true)["ok"], false);
}

}  // namespace
}  // namespace tlv::handlers
