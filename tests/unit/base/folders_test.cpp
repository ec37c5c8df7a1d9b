#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "base/settings.h"
#include "fixture.h"

namespace fs = std::filesystem;
using tlv::test::ProgramFolderTest;

TEST_F(ProgramFolderTest, ExeDirIsTheSeamAndDataDirLiesInIt) {
  EXPECT_EQ(tlv::exe_dir(), root() / "app");
  EXPECT_EQ(tlv::data_dir(), root() / "app" / "data");
  EXPECT_FALSE(fs::exists(tlv::data_dir()));  // not created here
}

TEST_F(ProgramFolderTest, OutputFolderOrder) {
  env_.set("TLV_OUT", tlv::path_to_utf8(root() / "salida env"));
  ASSERT_TRUE(tlv::setting_set("general", "carpeta_salida", tlv::path_to_utf8(root() / "ajuste")));
  EXPECT_EQ(tlv::output_folder(), root() / "salida env");
  env_.unset("TLV_OUT");
  EXPECT_EQ(tlv::output_folder(), root() / "ajuste");
  ASSERT_TRUE(tlv::setting_set("general", "carpeta_salida", ""));
  EXPECT_EQ(tlv::output_folder(), tlv::videos_folder() / "Tolvana");
  env_.set("TLV_OUT", "");  // empty counts as unset
  EXPECT_EQ(tlv::output_folder(), tlv::videos_folder() / "Tolvana");
}

TEST_F(ProgramFolderTest, ClipsFolderOrder) {
  fs::path sibling = root() / "sin recorder";
  ASSERT_TRUE(tlv::setting_set("general", "mirvo", tlv::path_to_utf8(sibling)));
  EXPECT_EQ(tlv::clips_folder(), tlv::videos_folder() / "Mirvo");
  env_.set("TLV_CLIPS", tlv::path_to_utf8(root() / "clips ñ"));
  EXPECT_EQ(tlv::clips_folder(), root() / "clips ñ");
}

TEST_F(ProgramFolderTest, DownloadsFolderOrder) {
  env_.set("TLV_DESCARGAS", tlv::path_to_utf8(root() / "descargas"));
  auto known = tlv::os::known_folder(tlv::os::KnownFolder::Downloads);
  EXPECT_EQ(tlv::downloads_folder(), known ? *known : root() / "descargas");
}

TEST_F(ProgramFolderTest, SiblingFolderFallsBackToItsFixedPlace) {
  // No process of this test is named like the recorder.
  ASSERT_TRUE(tlv::setting_set("general", "mirvo", ""));
#ifdef _WIN32
  EXPECT_EQ(tlv::sibling_folder(), tlv::path_from_utf8("C:\\Mirvo"));
#else
  env_.set("HOME", tlv::path_to_utf8(root() / "casa"));
  EXPECT_EQ(tlv::sibling_folder(), root() / "casa" / "Mirvo");
#endif
}

#ifndef _WIN32
// The user folders come from the XDG user dirs on this system, else from the
// profile variables.
TEST_F(ProgramFolderTest, UserFoldersFromXdgUserDirsOrTheProfile) {
  fs::path home = root() / "casa";
  fs::path config = root() / "config";
  env_.set("HOME", tlv::path_to_utf8(home));
  env_.set("XDG_CONFIG_HOME", tlv::path_to_utf8(config));
  env_.unset("USERPROFILE");
  env_.set("TLV_DESCARGAS", tlv::path_to_utf8(root() / "descargas"));

  EXPECT_EQ(tlv::videos_folder(), home / "Videos");
  EXPECT_EQ(tlv::downloads_folder(), root() / "descargas");
  env_.set("USERPROFILE", tlv::path_to_utf8(root() / "perfil"));
  EXPECT_EQ(tlv::videos_folder(), root() / "perfil" / "Videos");
  env_.unset("TLV_DESCARGAS");
  EXPECT_EQ(tlv::downloads_folder(), root() / "perfil" / "Downloads");
  env_.unset("USERPROFILE");

  write(config / "user-dirs.dirs",
        "# written by xdg-user-dirs-update\n"
        "XDG_VIDEOS_DIR=\"$HOME/Vídeos\"\n"
        "XDG_DOWNLOAD_DIR=\"/srv/bajadas\"\n"
        "XDG_MUSIC_DIR=\"$HOME/\"\n");
  EXPECT_EQ(tlv::videos_folder(), home / "Vídeos");
  EXPECT_EQ(tlv::downloads_folder(), fs::path("/srv/bajadas"));
  EXPECT_EQ(tlv::output_folder(), home / "Vídeos" / "Tolvana");
}
#endif

// The installation's id follows its data folder: the same folder named two
// ways gives one id, another folder another, and the path is not in it.
TEST_F(ProgramFolderTest, InstallationIdFollowsTheDataFolder) {
  std::string here = tlv::installation_id();
  EXPECT_EQ(here.size(), 16u);
  EXPECT_EQ(here.find_first_not_of("0123456789abcdef"), std::string::npos);
  fs::create_directories(root() / "app" / "data");
  EXPECT_EQ(tlv::installation_id(), here);
  tlv::set_exe_dir_for_tests(root() / "app" / "." / "sub" / "..");
  EXPECT_EQ(tlv::installation_id(), here);
  tlv::set_exe_dir_for_tests(root() / "otra");
  EXPECT_NE(tlv::installation_id(), here);
  tlv::set_exe_dir_for_tests(root() / "app");
}

// Every spelling that reaches one data folder gives one id: a link to it on
// Linux, another case of its letters (ASCII or not) on Windows; a second
// folder whose name differs in more than case gets its own.
TEST_F(ProgramFolderTest, InstallationIdIsOnePerFolderWhateverItsSpelling) {
  const auto at = [&](std::string_view utf8) { return root() / tlv::path_from_utf8(utf8); };
  const auto id_at = [](const fs::path& exe) {
    tlv::set_exe_dir_for_tests(exe);
    return tlv::installation_id();
  };
  fs::create_directories(at("Ñw/Tolvana/data"));
  fs::create_directories(at("Ñx/Tolvana/data"));
  const std::string id = id_at(at("Ñw/Tolvana"));
  std::vector<fs::path> spellings = {at("Ñw/Tolvana/."), at("Ñw/nada/../Tolvana")};
#ifdef _WIN32
  for (const char* other : {"ñw/Tolvana", "ñW/tOLVANA", "ÑW/TOLVANA"})
    spellings.push_back(at(other));
#else
  fs::create_directory_symlink(at("Ñw"), at("enlace"));
  spellings.push_back(at("enlace/Tolvana"));
#endif
  for (const fs::path& exe : spellings) EXPECT_EQ(id_at(exe), id) << tlv::path_to_utf8(exe);
  EXPECT_NE(id_at(at("Ñx/Tolvana")), id);
  tlv::set_exe_dir_for_tests(root() / "app");
}
