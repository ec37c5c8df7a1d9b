/*
 * Pins the exact texts and decisions of the uninstaller without removing anything: functions get
 * plain strings, paths and flags, and their results are compared. The batch script that deletes
 * the installation is checked line by line, the PowerShell script for shortcuts by its key
 * fragments. The dialog tests fix the Spanish wording and when the question about videos may be
 * skipped. The last two tests cover the guards that decide whether a folder is shared and whether
 * a running image belongs to the program.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "common/identity.h"
#include "uninstall/uninstall.h"

namespace tlv::uninstall {
namespace {

// A std::string, so that it can be joined to literals with + in the expected lines below.
const std::string kExe(kExeFileName);

TEST(RemovalScript, RemovesKnownItemsTwiceThenItself) {
  const auto lines = removal_script_lines("C:\\Juegos\\100% Tolvana",
                                          std::string("C:\\Users\\Ana\\Videos\\Tolvana"), false);
  // In a batch file a single % starts a variable, so the script must write the folder's % as %%.
  // The input "100% Tolvana" therefore appears as "100%% Tolvana" in every line that names it.
  const std::string d = "C:\\Juegos\\100%% Tolvana";
  // Files are tested by plain path and deleted with del; folders are tested with a trailing
  // backslash, which matches only a directory, and removed with rmdir /s. Only these 13 known
  // names are deleted, so anything else in the folder survives.
  std::vector<std::string> removals = {
      "if exist \"" + d + "\\" + kExe + "\" del /f /q \"" + d + "\\" + kExe + "\"",
      "if exist \"" + d + "\\data\\\" rmdir /s /q \"" + d + "\\data\"",
      "if exist \"" + d + "\\tools\\\" rmdir /s /q \"" + d + "\\tools\"",
      "if exist \"" + d + "\\scripts\\\" rmdir /s /q \"" + d + "\\scripts\"",
      "if exist \"" + d + "\\manual\\\" rmdir /s /q \"" + d + "\\manual\"",
      "if exist \"" + d + "\\logo\\\" rmdir /s /q \"" + d + "\\logo\"",
      "if exist \"" + d + "\\LEEME.md\" del /f /q \"" + d + "\\LEEME.md\"",
      "if exist \"" + d + "\\LEEME_en.md\" del /f /q \"" + d + "\\LEEME_en.md\"",
      "if exist \"" + d + "\\CHANGELOG.md\" del /f /q \"" + d + "\\CHANGELOG.md\"",
      "if exist \"" + d + "\\CHANGELOG_en.md\" del /f /q \"" + d + "\\CHANGELOG_en.md\"",
      "if exist \"" + d + "\\Instalar.bat\" del /f /q \"" + d + "\\Instalar.bat\"",
      "if exist \"" + d + "\\Desinstalar Tolvana.bat\" del /f /q \"" + d +
          "\\Desinstalar Tolvana.bat\"",
      "if exist \"" + d + "\\NOTAS_PARA_CLAUDE.md\" del /f /q \"" + d + "\\NOTAS_PARA_CLAUDE.md\"",
  };
  // The code page is set to UTF-8 before any path is read, or accented folder names would not
  // match. Four pings to the local host take about three seconds, which gives the program time to
  // exit.
  std::vector<std::string> expected = {"@echo off", "chcp 65001 >nul", "ping 127.0.0.1 -n 4 >nul"};
  expected.insert(expected.end(), removals.begin(), removals.end());
  // The second wait happens only if the executable is still there after the first pass, for
  // instance because it was still running. The whole list then runs again.
  expected.push_back("if exist \"" + d + "\\" + kExe + "\" ping 127.0.0.1 -n 4 >nul");
  expected.insert(expected.end(), removals.begin(), removals.end());
  // Without /s, rmdir removes only an empty folder. If the user's own files remain it fails, and
  // 2>nul hides the message.
  expected.push_back("rmdir \"" + d + "\" 2>nul");
  expected.push_back(
      "if exist \"C:\\Users\\Ana\\Videos\\Tolvana\\\" rmdir /s /q "
      "\"C:\\Users\\Ana\\Videos\\Tolvana\"");
  // This must be the last line: (goto) ends the batch context, so cmd does not complain about a
  // missing script once del has removed it.
  expected.push_back("(goto) 2>nul & del \"%~f0\"");
  EXPECT_EQ(lines, expected);
  // Every line ends in CRLF, the last one included.
  EXPECT_EQ(removal_script_text({"a", "b"}), "a\r\nb\r\n");
}

TEST(RemovalScript, SharedFolderKeepsFoldersAndTheFolderItself) {
  const auto lines = removal_script_lines("C:\\Users\\Ana\\Downloads", std::nullopt, true);
  for (const auto& line : lines) {
    // Neither the known subfolders nor the folder itself may be removed here: in a place such as
    // Downloads, a folder called "data" could be the user's.
    EXPECT_EQ(line.find("rmdir"), std::string::npos) << line;
  }
  // Three opening lines, eight file deletions, the conditional wait, the same eight again and the
  // self-deletion make 21. The five folder lines of each pass and the final rmdir are absent.
  EXPECT_EQ(lines.size(), 3u + 8u + 1u + 8u + 1u);
  EXPECT_EQ(lines.back(), "(goto) 2>nul & del \"%~f0\"");
}

TEST(ShortcutScript, QuotesTheFolder) {
  const std::string script = shortcut_script("C:\\Users\\O'Neil\\Tolvana");
  // Inside a single-quoted PowerShell string a quote is written twice, so O'Neil becomes O''Neil;
  // otherwise the string would end early. The backslash added before the comparison keeps a
  // shortcut into a sibling such as Tolvana2 from matching, and both sides are lowered because
  // Windows paths ignore case.
  EXPECT_NE(script.find("if ($t -and $t.ToLower().StartsWith(('C:\\Users\\O''Neil\\Tolvana' + "
                        "'\\').ToLower())) { Remove-Item -LiteralPath $l -Force } } }"),
            std::string::npos);
  EXPECT_TRUE(script.starts_with("$w = New-Object -ComObject WScript.Shell; $c = @(); "));
  EXPECT_NE(script.find("Join-Path $d 'Tolvana.lnk'"), std::string::npos);
  EXPECT_EQ(script.find("{}"), std::string::npos);
}

TEST(Dialogs, QuestionTexts) {
  EXPECT_EQ(first_question("C:\\Tolvana"),
            "¿Desinstalar Tolvana de esta PC?\n\nCarpeta: C:\\Tolvana\n\nSe cierra Tolvana (si "
            "estás creando un video, se detiene) y se quitan sus accesos directos, el inicio con "
            "Windows, sus ajustes, claves de IA, ediciones, música importada y ffmpeg.\n\nNo se "
            "toca: Mirvo ni sus clips, las otras apps de la suite, Edge ni tus canciones en "
            "Descargas.");
  // The braces hold the number of files and whether the whole tree could be read.
  EXPECT_EQ(videos_question("C:\\V\\Tolvana", {12, true}),
            "¿Borrar también tus videos ya creados?\n\nCarpeta: C:\\V\\Tolvana\n(12 archivo(s))"
            "\n\n• Sí: borrarlos.\n• No: conservarlos (recomendado; son tuyos y puedes seguir "
            "subiéndolos).\n• Cancelar: no desinstalar.");
  // With an incomplete count the number is only a lower bound, so the text must say "o más" even
  // for zero.
  EXPECT_NE(videos_question("x", {0, false})
                .find("(0 archivo(s) o más; no pude revisar toda la "
                      "carpeta)"),
            std::string::npos);
}

// The question is skipped only for a complete count of zero. Zero files from an unreadable folder
// proves nothing, so the user is still asked.
TEST(Dialogs, VideosAreAskedAboutUnlessSurelyEmpty) {
  EXPECT_TRUE(videos_need_question({12, true}));
  EXPECT_TRUE(videos_need_question({0, false}));
  EXPECT_TRUE(videos_need_question({3, false}));
  EXPECT_FALSE(videos_need_question({0, true}));
}

TEST(Dialogs, FinalMessage) {
  const std::string tail =
      "\n\nNo se tocó Mirvo, sus clips ni las otras apps de la suite. Gracias por usar Tolvana.";
  // With only the folder set, no optional paragraph appears and the fixed closing follows the
  // first sentence directly.
  FinalMessage plain;
  plain.dir = "C:\\Tolvana";
  EXPECT_EQ(final_message(plain), "Tolvana se desinstaló." + tail);

  FinalMessage full = plain;
  full.notes = {"No se pudo quitar el inicio con Windows: Acceso denegado."};
  full.foreign = {"Notas", "mio.txt"};
  full.videos_kept = "C:\\Users\\Ana\\Videos\\Tolvana";
  full.script_failed = true;
  // This also fixes the order of the paragraphs: notes, foreign items joined by commas, kept
  // videos, the closing, and last the request to delete the folder by hand.
  EXPECT_EQ(final_message(full),
            "Tolvana se desinstaló.\n\nNo se pudo quitar el inicio con Windows: Acceso denegado."
            "\n\nEn C:\\Tolvana hay cosas que no son de Tolvana y no se borraron: Notas, mio.txt. "
            "La carpeta se queda con ellas.\n\nTus videos se quedan en "
            "C:\\Users\\Ana\\Videos\\Tolvana." +
                tail + "\n\nNo pude preparar el borrado: borra a mano la carpeta C:\\Tolvana.");

  FinalMessage shared = plain;
  shared.shared = true;
  EXPECT_NE(final_message(shared).find("no es una carpeta solo de Tolvana"), std::string::npos);
}

TEST(SharedFolder, RootsAndUserFolders) {
  namespace fs = std::filesystem;
#ifdef _WIN32
  const fs::path home = path_from_utf8("C:\\Users\\Ana");
  // A drive root counts as shared even with an empty list of user folders.
  EXPECT_TRUE(is_shared_folder(path_from_utf8("C:\\"), {}));
  EXPECT_TRUE(is_shared_folder(path_from_utf8("D:\\"), {}));
  // The match ignores letter case and a trailing separator, so this spelling is still the home
  // folder.
  EXPECT_TRUE(is_shared_folder(path_from_utf8("c:\\users\\ana\\"), {home}));
  EXPECT_FALSE(is_shared_folder(path_from_utf8("C:\\Tolvana"), {home}));
#else
  const fs::path home = path_from_utf8("/home/ana");
  EXPECT_TRUE(is_shared_folder(path_from_utf8("/"), {}));
  EXPECT_TRUE(is_shared_folder(path_from_utf8("/home/ana/"), {home}));
  EXPECT_FALSE(is_shared_folder(path_from_utf8("/opt/tolvana"), {home}));
  // Only the listed folder itself is shared, not whatever lies below it; a dedicated folder inside
  // home can be removed whole.
  EXPECT_FALSE(is_shared_folder(path_from_utf8("/home/ana/Tolvana"), {home}));
#endif
  EXPECT_TRUE(is_shared_folder(home / "Downloads", {home, home / "Downloads"}));
  // Neither this folder nor the next is in the list passed in: they are recognised by their own
  // names, wherever they lie.
  EXPECT_TRUE(is_shared_folder(home / "OneDrive" / "Escritorio", {home}));
  EXPECT_TRUE(is_shared_folder(home / "Descargas", {}));
}

// The last argument narrows the match. With false, any image below the folder belongs to the
// program; with true, only the executable itself and what lies in tools do, so "otro" is left out.
TEST(ProcessTest, ImagesOfTheProgram) {
  const std::string s(1, static_cast<char>(std::filesystem::path::preferred_separator));
  const std::string dir = s == "\\" ? "C:\\Juegos\\Tolvana" : "/opt/Tolvana";
  const std::string exe = dir + s + kExe;
  const std::string tool = dir + s + "tools" + s + "ffmpeg";
  const std::string other = dir + s + "otro" + s + "x";
  // "Tolvana2" begins with the same characters as "Tolvana", so a bare prefix test would wrongly
  // claim it. The match has to end at a separator.
  const std::string sibling = dir + "2" + s + kExe;
  EXPECT_TRUE(image_belongs_to_program(exe, dir, false));
  EXPECT_TRUE(image_belongs_to_program(other, dir, false));
  EXPECT_FALSE(image_belongs_to_program(sibling, dir, false));
  EXPECT_TRUE(image_belongs_to_program(exe, dir, true));
  EXPECT_TRUE(image_belongs_to_program(tool, dir, true));
  EXPECT_FALSE(image_belongs_to_program(other, dir, true));
  // On Windows the lowercase spelling must match too; elsewhere this repeats the plain case.
  EXPECT_TRUE(
      image_belongs_to_program(s == "\\" ? "c:\\juegos\\tolvana\\" + kExe : exe, dir, false));
}

}  // namespace
}  // namespace tlv::uninstall
