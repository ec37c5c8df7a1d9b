// The pieces of the tool downloads that need no network: the case-insensitive
// file search, the zip entry names and their check, the PowerShell command,
// the host of a source address and the swap of an install folder.
#include <gtest/gtest.h>

#include "ffmpeg/download.h"
#include "os/system_tool.h"
#include "support.h"

namespace tlv::downloads::testing {
namespace {

using ffmpeg::file_find_ci;

TEST(FileFindCi, DepthFirstAsciiCaseIgnoredFoldersNeverMatch) {
  ProgramFolder program;
  const fs::path root = program.path() / "arbol";
  write_file(root / "x.exe" / "dentro.txt", "carpeta llamada x.exe");
  EXPECT_EQ(file_find_ci(root, "x.exe"), std::nullopt);
  EXPECT_EQ(file_find_ci(root, "DENTRO.TXT"), root / "x.exe" / "dentro.txt");
  write_file(root / "a" / "b" / "Bin" / "FFMPEG.EXE", "x");
  EXPECT_EQ(file_find_ci(root, "ffmpeg.exe"), root / "a" / "b" / "Bin" / "FFMPEG.EXE");
  // Only ASCII letters are folded.
  const fs::path accented = root / path_from_utf8("Ñandú.txt");
  write_file(accented, "x");
  EXPECT_EQ(file_find_ci(root, "ñandú.txt"), std::nullopt);
  EXPECT_EQ(file_find_ci(root, "Ñandú.TXT"), accented);
  EXPECT_EQ(file_find_ci(root / "no-existe", "x"), std::nullopt);
}

TEST(ZipEntries, NamesComeFromTheCentralDirectory) {
  ProgramFolder program;
  const fs::path zip = program.path() / "a.zip";
  write_file(zip, make_zip({{.name = "top/bin/ffmpeg.exe", .data = "x"},
                            {.name = "top/LICENSE", .data = ""},
                            {.name = "top/relleno", .padding = 1000}}));
  auto names = ffmpeg::zip_entry_names(zip);
  ASSERT_TRUE(names.has_value()) << names.error();
  EXPECT_EQ(*names,
            (std::vector<std::string>{"top/bin/ffmpeg.exe", "top/LICENSE", "top/relleno"}));

  // Tar and PowerShell write what the local headers name: one that names its
  // entry otherwise than the central directory refuses the archive.
  write_file(zip, make_zip({{.name = "top/bin/ffmpeg.exe", .data = "x"},
                            {.name = "top/LICENSE", .data = "", .local_name = "../LICENSE"}}));
  EXPECT_EQ(ffmpeg::zip_entry_names(zip).error(),
            "el .zip no es válido: los nombres de su índice y de sus entradas no coinciden");
  write_file(zip, make_zip({{.name = "top/a", .data = "x", .local_name = "top/A"}}));
  EXPECT_FALSE(ffmpeg::zip_entry_names(zip).has_value());

  write_file(zip, "esto no es un zip, es una página de error");
  EXPECT_EQ(ffmpeg::zip_entry_names(zip).error(), "el archivo no es un .zip válido");
  // Cut short: the end record is gone.
  std::string whole = make_zip({{.name = "a", .data = "b"}});
  write_file(zip, whole.substr(0, whole.size() - 10));
  EXPECT_FALSE(ffmpeg::zip_entry_names(zip).has_value());
}

// Unpackers take the name of a Unicode Path field in place of the entry's
// own: an entry whose field names it otherwise refuses the archive, in
// either header; one whose field repeats its name passes.
TEST(ZipEntries, UnicodePathMustBeTheEntrysName) {
  ProgramFolder program;
  const fs::path zip = program.path() / "a.zip";
  const std::string name = "top/bin/ffmpeg.exe";
  const std::string other = unicode_path_field(name, "../../evil.exe");
  const std::string same = unicode_path_field(name, name);
  // Another field before it is walked over.
  std::string padded;
  put(padded, 0x5455, 2);
  put(padded, 5, 2);
  padded += std::string("\x01\0\0\0\0", 5);
  struct Case {
    const char* what;
    std::string central_extra;
    std::string local_extra;
    bool accepted;
  };
  const Case cases[] = {
      {"none", "", "", true},
      {"same name in both", same, same, true},
      {"other name in the index", other, "", false},
      {"other name in the local header", "", other, false},
      {"other name after another field", padded + other, padded, false},
      {"same name after another field", padded + same, "", true},
      {"other name beside the same", same, same + other, false},
      // A field that runs past the extra area is none (unpackers stop there).
      {"field cut short", unicode_path_field(name, "").substr(0, 4), "", true},
      {"empty name", unicode_path_field(name, ""), "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(zip, make_zip({{.name = "top/LICENSE", .data = ""},
                              {.name = name,
                               .data = "x",
                               .central_extra = c.central_extra,
                               .local_extra = c.local_extra}}));
    auto names = ffmpeg::zip_entry_names(zip);
    if (c.accepted) {
      ASSERT_TRUE(names.has_value()) << names.error();
      EXPECT_EQ(*names, (std::vector<std::string>{"top/LICENSE", name}));
    } else {
      ASSERT_FALSE(names.has_value());
      EXPECT_EQ(names.error(),
                "el .zip no es válido: los nombres de su índice y de sus entradas no coinciden");
    }
  }
}

TEST(ZipEntries, UnsafeNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ffmpeg/bin/ffmpeg.exe", false}, {"a/..b/c", false},       {"..a", false},
      {"a/./b", false},                 {"", false},               {"../x", true},
      {"a/../../x", true},              {"a\\..\\x", true},        {"..", true},
      {"a/..", true},                   {"/etc/passwd", true},     {"\\Windows\\x", true},
      {"C:\\Windows\\x", true},         {"c:x", true},             {"a/b:c", false},
  };
  for (const auto& [name, unsafe] : cases) {
    EXPECT_EQ(ffmpeg::is_unsafe_entry_name(name), unsafe) << name;
  }
}

TEST(PowerShellCommand, PathsAreQuotedWithEveryQuoteDoubled) {
  const fs::path archive = path_from_utf8("C:/Usuarios/l'as \u2018y\u2019 \u201a\u201b/descarga/ffmpeg.zip");
  const fs::path folder = path_from_utf8("C:/Usuarios/l'as \u2018y\u2019 \u201a\u201b/descarga");
  EXPECT_EQ(ffmpeg::expand_archive_command(archive, folder),
            "Expand-Archive -LiteralPath 'C:/Usuarios/l''as \u2018\u2018y\u2019\u2019 "
            "\u201a\u201a\u201b\u201b/descarga/ffmpeg.zip' -DestinationPath "
            "'C:/Usuarios/l''as \u2018\u2018y\u2019\u2019 \u201a\u201a\u201b\u201b/descarga' -Force");
}

TEST(SourceHost, TextBetweenTheSecondAndThirdSlash) {
  EXPECT_EQ(ffmpeg::url_host(ffmpeg::kFfmpegSources[0]), "www.gyan.dev");
  EXPECT_EQ(ffmpeg::url_host(ffmpeg::kFfmpegSources[1]), "github.com");
  EXPECT_EQ(ffmpeg::url_host("https://solo.host"), "solo.host");
}

TEST(ReplaceFolder, NewFolderTakesThePlaceOfTheOld) {
  ProgramFolder program;
  const fs::path target = program.path() / "ffmpeg";
  write_file(target / "viejo", "v");
  const fs::path staged = ffmpeg::staging_folder(target);
  EXPECT_EQ(staged.parent_path(), program.path());
  write_file(staged / "nuevo", "n");
  ASSERT_TRUE(ffmpeg::replace_folder(staged, target).has_value());
  EXPECT_EQ(tree_of(program.path()), (std::set<std::string>{"ffmpeg/", "ffmpeg/nuevo"}));

  // A missing staged folder changes nothing.
  auto failed = ffmpeg::replace_folder(staged, target);
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ(tree_of(program.path()), (std::set<std::string>{"ffmpeg/", "ffmpeg/nuevo"}));
}

// Whatever way a download job ends, its download and staged folders go with
// all they hold; the install beside them is never touched.
TEST(DownloadFrame, ItsFoldersGoAtItsEndAndTheInstallStays) {
  ProgramFolder program;
  const fs::path download = program.path() / "descarga";
  const fs::path target = program.path() / "rife";
  write_file(download / "viejo.zip", "de una descarga anterior");
  write_file(ffmpeg::staging_folder(target) / "a_medias", "de un reemplazo anterior");
  write_file(target / "instalado", "i");
  {
    ffmpeg::DownloadFrame frame{"rife-1"};
    ASSERT_TRUE(ffmpeg::download_frame_open(frame, download).has_value());
    EXPECT_EQ(tree_of(download), std::set<std::string>{});  // emptied
    ASSERT_TRUE(ffmpeg::archive_open(frame.context, download / "rife.zip").has_value());
    ASSERT_TRUE(ffmpeg::download_write(frame.context, "zip"));
    EXPECT_EQ(frame.context.received, 0u);  // counting is the sink's own
    ASSERT_TRUE(ffmpeg::download_frame_stage(frame, target, "modelo").has_value());
    EXPECT_EQ(tree_of(frame.staged), std::set<std::string>{"modelo/"});
  }
  EXPECT_EQ(tree_of(program.path()), (std::set<std::string>{"rife/", "rife/instalado"}));
}

TEST(DownloadFrame, AnArchiveThatCannotBeOpenedGivesTheSystemsText) {
  ProgramFolder program;
  ffmpeg::DownloadContext context;
  context.received = 7;
  context.error = "anterior";
  const auto opened = ffmpeg::archive_open(context, program.path() / "falta" / "a.zip");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().empty());
  ASSERT_TRUE(ffmpeg::archive_open(context, program.path() / "a.zip").has_value());
  EXPECT_EQ(context.received, 0u);
  EXPECT_EQ(context.error, std::nullopt);
}

}  // namespace
}  // namespace tlv::downloads::testing
