// The uninstaller's texts and scripts.
#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/unicode.h"
#include "common/identity.h"
#include "os/system_tool.h"
#include "uninstall/uninstall.h"

namespace tlv::uninstall {
namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Continues behind each replacement, so inserted text is not searched again; without that step,
// turning "%" into "%%" would never end. The searched text must not be empty, for it would be
// found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// The names the removal script deletes, in this order. The folder flag chooses between rmdir and
// del, and also marks what stays when the program's folder is shared.
const std::vector<KnownItem>& known_items() {
  static const std::vector<KnownItem> items = {
      {std::string(kExeFileName), false},
      {"data", true},
      {"tools", true},
      {"scripts", true},
      {"manual", true},
      {"logo", true},
      {"LEEME.md", false},
      {"LEEME_en.md", false},
      {"CHANGELOG.md", false},
      {"CHANGELOG_en.md", false},
      {"Instalar.bat", false},
      {"Desinstalar Tolvana.bat", false},
      {"NOTAS_PARA_CLAUDE.md", false},
  };
  return items;
}

// In a batch file a single percent sign starts a variable or argument, and a doubled one stands
// for itself: "C:\100%" becomes "C:\100%%". This holds for script files, not for a command typed
// at the prompt.
std::string cmd_escape(std::string_view text) { return replace_all(std::string(text), "%", "%%"); }

// Builds a batch script that waits, deletes the known items, waits again if the executable is
// still there, deletes once more and finally removes itself. Items are deleted by name, so other
// files in the program's folder are left alone. The videos folder, when given, goes with all its
// contents.
std::vector<std::string> removal_script_lines(std::string_view dir,
                                              const std::optional<std::string>& videos,
                                              bool shared) {
  const std::string d = cmd_escape(dir);
  std::vector<std::string> removals;
  for (const auto& item : known_items()) {
    // Generic folder names in a folder that is not the program's alone may
    // be the user's own: they stay.
    if (item.folder && shared) continue;
    const std::string p = d + "\\" + item.name;
    // The trailing backslash makes the test match a folder only, so a plain file of that name is
    // not handed to rmdir.
    removals.push_back(item.folder ? "if exist \"" + p + "\\\" rmdir /s /q \"" + p + "\""
                                   : "if exist \"" + p + "\" del /f /q \"" + p + "\"");
  }
  // The code page must be set before the first path, since cmd reads the following lines with it
  // and the paths are UTF-8. The four pings serve as a pause of about three seconds.
  std::vector<std::string> lines = {"@echo off", "chcp 65001 >nul", "ping 127.0.0.1 -n 4 >nul"};
  lines.insert(lines.end(), removals.begin(), removals.end());
  // A running executable cannot be deleted, so one still present means the program had not ended
  // yet. The second pass repeats every removal; what is already gone is skipped by its "if exist".
  lines.push_back("if exist \"" + d + "\\" + std::string(kExeFileName) +
                  "\" ping 127.0.0.1 -n 4 >nul");
  lines.insert(lines.end(), removals.begin(), removals.end());
  // Without /s, rmdir removes only an empty folder, so anything foreign inside keeps it in place,
  // and the error text is hidden.
  if (!shared) lines.push_back("rmdir \"" + d + "\" 2>nul");
  if (videos) {
    const std::string v = cmd_escape(*videos);
    lines.push_back("if exist \"" + v + "\\\" rmdir /s /q \"" + v + "\"");
  }
  // Must stay last and on one line: "(goto)" ends the batch run, but cmd still carries out the
  // rest of the line it has already read, so the script can delete its own file without a
  // complaint that the batch file is missing.
  lines.push_back("(goto) 2>nul & del \"%~f0\"");
  return lines;
}

// Ends each line, the last included, with the CR LF that Windows batch files use.
std::string removal_script_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

std::string shortcut_script(std::string_view dir) {
  static constexpr std::string_view kTemplate =
      "$w = New-Object -ComObject WScript.Shell; $c = @(); try { $c += "
      "[Environment]::GetFolderPath('Desktop') } catch {}; try { $c += "
      "[Environment]::GetFolderPath('Programs') } catch {}; try { $c += "
      "[Environment]::GetFolderPath('CommonDesktopDirectory') } catch {}; try { $c += "
      "[Environment]::GetFolderPath('CommonPrograms') } catch {}; try { $x = (Get-ItemProperty "
      "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders' "
      "-ErrorAction Stop).Desktop; if ($x) { $c += [Environment]::ExpandEnvironmentVariables($x) "
      "} } catch {}; try { $c += (New-Object -ComObject "
      "Shell.Application).Namespace(0x10).Self.Path "
      "} catch {}; foreach ($d in ($c | Where-Object { $_ } | Select-Object -Unique)) { $l = "
      "Join-Path $d 'Tolvana.lnk'; if (Test-Path -LiteralPath $l) { $t = "
      "$w.CreateShortcut($l).TargetPath; if ($t -and $t.ToLower().StartsWith(('{}' + "
      "'\\').ToLower())) { Remove-Item -LiteralPath $l -Force } } }";
  return replace_all(std::string(kTemplate), "{}", os::powershell_quote(dir));
}

std::string first_question(std::string_view dir) {
  return "¿Desinstalar Tolvana de esta PC?\n\nCarpeta: " + std::string(dir) +
         "\n\nSe cierra Tolvana (si estás creando un video, se detiene) y se quitan sus accesos "
         "directos, el inicio con Windows, sus ajustes, claves de IA, ediciones, música importada "
         "y ffmpeg.\n\nNo se toca: Mirvo ni sus clips, las otras apps de la suite, Edge ni tus "
         "canciones en Descargas.";
}

std::string videos_question(std::string_view folder, const FileCount& count) {
  std::string files = std::to_string(count.files) + " archivo(s)";
  // An unfinished count is only a lower bound, so 12 files found reads as "12 archivo(s) o más".
  if (!count.complete) files += " o más; no pude revisar toda la carpeta";
  return "¿Borrar también tus videos ya creados?\n\nCarpeta: " + std::string(folder) + "\n(" +
         files +
         ")\n\n• Sí: borrarlos.\n• No: conservarlos (recomendado; son tuyos y puedes seguir "
         "subiéndolos).\n• Cancelar: no desinstalar.";
}

// The opening and the thanks appear in every message; each paragraph in between depends on its own
// member, so an empty list or an absent folder leaves no blank section.
std::string final_message(const FinalMessage& m) {
  std::string out = "Tolvana se desinstaló.";
  if (!m.notes.empty()) out += "\n\n" + join(m.notes, "\n");
  if (!m.foreign.empty()) {
    out += "\n\nEn " + m.dir +
           " hay cosas que no son de Tolvana y no se borraron: " + join(m.foreign, ", ") +
           ". La carpeta se queda con ellas.";
  }
  // These five names repeat the folder entries of known_items, which removal_script_lines skips
  // for a shared folder. A folder added there has to be named here as well.
  if (m.shared) {
    out += "\n\n" + m.dir +
           " no es una carpeta solo de Tolvana: no borré ahí las carpetas data, tools, scripts, "
           "manual ni logo. Bórralas a mano si son de Tolvana.";
  }
  if (m.videos_kept) out += "\n\nTus videos se quedan en " + *m.videos_kept + ".";
  out += "\n\nNo se tocó Mirvo, sus clips ni las otras apps de la suite. Gracias por usar Tolvana.";
  if (m.script_failed) {
    out += "\n\nNo pude preparar el borrado: borra a mano la carpeta " + m.dir + ".";
  }
  return out;
}

namespace {

// Brings a path to one spelling for comparison: "D:\Descargas\" and "d:/descargas" both become
// "d:/descargas". It works on the text alone, so links are not followed. A lone "/" is kept.
std::string trimmed_key(const std::filesystem::path& path) {
  std::string text = unicode::to_lower(path_to_utf8(path.lexically_normal()));
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// A true answer is the cautious one: generic folders stay and fewer processes count as the
// program's. A folder is shared when it is a root, equals one of the user's folders or bears one
// of the usual names.
bool is_shared_folder(const std::filesystem::path& dir,
                      const std::vector<std::filesystem::path>& user_folders) {
  const std::filesystem::path normal = dir.lexically_normal();
  // A root ("C:\", "/"), possibly written with trailing separators.
  if (normal.relative_path().empty()) return true;
  // A path with a trailing separator has no file name of its own, so for "D:\Juegos\" the name
  // "Juegos" comes from the parent path.
  std::filesystem::path last =
      normal.has_filename() ? normal.filename() : normal.parent_path().filename();
  if (last.empty()) return true;
  const std::string key = trimmed_key(normal);
  for (const auto& folder : user_folders) {
    if (!folder.empty() && trimmed_key(folder) == key) return true;
  }
  static const std::vector<std::string> kUserNames = {"desktop",   "escritorio", "downloads",
                                                      "descargas", "documents",  "documentos"};
  // The name alone decides, wherever the folder lies: "E:\Downloads" is shared even if it is not
  // among user_folders. The whole name must match, so "Downloads2" is not.
  const std::string name = trimmed_key(last);
  for (const auto& n : kUserNames) {
    if (name == n) return true;
  }
  return false;
}

// Compares lowercased text, as Windows file names ignore case. The separator added to dir keeps
// "C:\Tolvana2\x.exe" from matching "C:\Tolvana"; dir must therefore come without a trailing one,
// or the doubled separator would match no ordinary path.
bool image_belongs_to_program(std::string_view image, std::string_view dir, bool shared) {
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  const std::string lowered = unicode::to_lower(image);
  const std::string base = unicode::to_lower(dir) + sep;
  // In the program's own folder everything below it counts, at any depth.
  if (!shared) return lowered.starts_with(base);
  // In a shared folder only the program's own executable and its tools.
  return lowered == base + unicode::to_lower(kExeFileName) ||
         lowered.starts_with(base + "tools" + sep);
}

}  // namespace tlv::uninstall
