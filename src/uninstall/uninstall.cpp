// The uninstall dialog and its steps.
#include "os/entry_kind.h"
#include "uninstall/uninstall.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "appwin/appwin.h"
#include "autostart/autostart.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "common/ascii.h"
#include "common/clock.h"
#include "common/identity.h"
#include "os/detached.h"
#include "os/shell.h"
#include "os/system.h"
#include "os/system_tool.h"

namespace tlv::uninstall {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCaption = "Desinstalar Tolvana";

// Any component of the path may match, not just the last one, so a copy started from deeper inside
// such a folder is refused too.
bool started_from_wrong_place(const fs::path& dir) {
  for (const auto& part : dir) {
    if (ascii_iequals(path_to_utf8(part), "actualizacion")) return true;
  }
  // A folder or a link of that name is not the program.
  return os::entry_kind(dir / path_from_utf8(kExeFileName)) != os::EntryKind::file;
}

// The folder's text without trailing separators, as the scripts and the
// process test use it.
std::string plain_dir_text(const fs::path& dir) {
  // "C:\Tolvana\" becomes "C:\Tolvana", so text appended later does not meet a doubled separator.
  std::string text = path_to_utf8(dir);
  const char sep = static_cast<char>(fs::path::preferred_separator);
  while (!text.empty() && (text.back() == sep || text.back() == '/')) text.pop_back();
  return text;
}

// Compares text after folding "." and "..", without asking the disk. A folder reached through a
// link under another name counts as different, and its videos are then kept.
bool same_path(const fs::path& a, const fs::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

// With the error code a missing or unreadable path answers false instead of throwing.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Works in three passes: the recorded copy, the browsers by profile, then the whole process list.
// The first and last leave out this process, which would otherwise end itself, as it runs from the
// program folder.
void stop_program(const UninstallPlace& place, const std::string& dir, bool shared) {
  const std::uint32_t self = os::current_process_id();
  auto belongs = [&](std::uint32_t pid) {
    auto image = os::process_image_path(pid);
    // A process whose image path cannot be read counts as foreign and is left running.
    return image && image_belongs_to_program(path_to_utf8(*image), dir, shared);
  };
  // The instance record names the running copy; a stale one may name an
  // unrelated process now, which the image test leaves alone.
  if (auto record = json_file_value(place.data_dir / "instancia.json", kCapRecord);
      record && record->is_object() && record->contains("pid")) {
    const Json& pid = (*record)["pid"];
    // A pid such as -1 or 12.5 is passed over, because the unsigned conversion below would turn it
    // into an unrelated number.
    if (pid.is_number_unsigned() || (pid.is_number_integer() && pid.get<std::int64_t>() >= 0)) {
      const auto id = static_cast<std::uint32_t>(pid.get<std::uint64_t>() & 0xFFFFFFFFu);
      if (id != self && belongs(id)) appwin::process_kill(id);
    }
  }
  // The app window's browsers, whichever of them was used.
  for (const auto& row : appwin::browser_table()) {
    const fs::path profile =
        place.data_dir / path_from_utf8(appwin::browser_profile_name(row.exe_name));
    // Browsers are picked by the profile folder they use, since their executables need not lie in
    // the program folder and would fail the image test.
    for (std::uint32_t pid : appwin::profile_browser_pids(profile)) appwin::process_kill(pid);
  }
  // Everything else started from the program folder (its tools too).
  for (const auto& entry : os::process_list()) {
    if (entry.pid != self && belongs(entry.pid)) appwin::process_kill(entry.pid);
  }
}

#ifndef _WIN32
// Removes an item only when its kind on disk matches the list, so a link bearing a known name
// stays. An error on one item does not stop the others. In a shared folder the listed subfolders
// are skipped, as their names could be someone else's.
void remove_in_process(const fs::path& dir, const std::optional<fs::path>& videos, bool shared) {
  std::error_code ec;
  for (const auto& item : known_items()) {
    if (item.folder && shared) continue;
    const fs::path p = dir / path_from_utf8(item.name);
    if (item.folder) {
      if (os::entry_kind(p) == os::EntryKind::folder) fs::remove_all(p, ec);
    } else if (os::entry_kind(p) == os::EntryKind::file) {
      fs::remove(p, ec);
    }
  }
  if (!shared) fs::remove(dir, ec);  // only when empty
  if (videos && is_folder(*videos)) fs::remove_all(*videos, ec);
}
#endif

}  // namespace

// The two output folders stay empty here, which makes `uninstall_with` look them up itself.
// `user_folders` is gathered widely, without checking that a path exists or is already in the
// list.
UninstallPlace uninstall_place() {
  UninstallPlace place;
  place.program_dir = exe_dir();
  place.data_dir = data_dir();
  std::error_code ec;
  // On failure the path stays empty; the list below then leaves it out, and on Windows no removal
  // script is written.
  place.temp_dir = fs::temp_directory_path(ec);
  std::vector<fs::path> homes;
  if (auto profile = os::known_folder(os::KnownFolder::Profile)) homes.push_back(*profile);
  for (const char* var : {"USERPROFILE", "HOME"}) {
    if (auto v = os::env_get(var); v && !v->empty()) homes.push_back(path_from_utf8(*v));
  }
  // Every home gets the English and the Spanish names, for example /home/u/Downloads and
  // /home/u/Descargas.
  for (const auto& home : homes) {
    place.user_folders.push_back(home);
    for (const char* name :
         {"Desktop", "Escritorio", "Documents", "Documentos", "Downloads", "Descargas", "Videos",
          "Music", "Música", "Pictures", "Imágenes", "OneDrive", "AppData"}) {
      place.user_folders.push_back(home / path_from_utf8(name));
    }
  }
  for (auto which : {os::KnownFolder::Videos, os::KnownFolder::Downloads}) {
    if (auto folder = os::known_folder(which)) place.user_folders.push_back(*folder);
  }
  // System folders that hold many programs.
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "ProgramData",
                          "SystemRoot", "windir", "LOCALAPPDATA", "APPDATA", "TEMP", "TMP"}) {
    // An unset or empty variable is skipped so that no empty path enters the list.
    if (auto v = os::env_get(var); v && !v->empty()) {
      place.user_folders.push_back(path_from_utf8(*v));
    }
  }
  if (!place.temp_dir.empty()) place.user_folders.push_back(place.temp_dir);
#ifndef _WIN32
  for (const char* dir :
       {"/usr", "/usr/bin", "/usr/local", "/usr/local/bin", "/opt", "/bin", "/tmp", "/var/tmp"}) {
    place.user_folders.push_back(path_from_utf8(dir));
  }
#endif
  return place;
}

void uninstall() {
  UninstallUi ui;
  // The cast relies on the box's result having the same values as `kAnswerYes`, `kAnswerNo` and
  // `kAnswerCancel`.
  ui.ask = [](const std::string& text, bool with_cancel, bool warning) {
    return static_cast<int>(os::uninstall_question(text, with_cancel, warning));
  };
  ui.inform = [](const std::string& text) { os::info_box(text, std::string(kCaption)); };
  uninstall_run(ui);
}

void uninstall_run(const UninstallUi& ui) { uninstall_with(uninstall_place(), ui); }

// All questions come before the first change, so every early return leaves the system as it was.
// After that the order matters: processes stop before files go, foreign entries are listed before
// the removal, and the final message is shown before the program's items are deleted.
void uninstall_with(const UninstallPlace& place, const UninstallUi& ui) {
  const fs::path& program_dir = place.program_dir;
  const std::string shown_dir = path_to_utf8(program_dir);
  const std::string dir = plain_dir_text(program_dir);
  if (started_from_wrong_place(program_dir)) {
    ui.inform(
        "No encontré Tolvana.exe en esta carpeta. Abre el desinstalador desde la carpeta de "
        "Tolvana (normalmente C:\\Tolvana).");
    return;
  }
  // Anything but a clear yes, a closed box included, ends here.
  if (ui.ask(first_question(shown_dir), false, true) != kAnswerYes) return;

  // The videos: only the default output folder is ever offered, and a folder
  // that could not be looked through is asked about, never taken silently.
  const fs::path output = place.output_folder.empty() ? tlv::output_folder() : place.output_folder;
  const fs::path default_output = place.default_output_folder.empty()
                                      ? videos_folder() / path_from_utf8(kAppName)
                                      : place.default_output_folder;
  std::optional<fs::path> candidate;
  // With a default of Videos\Tolvana, an output folder of D:\Clips gives no candidate, so it is
  // neither offered nor deleted.
  if (same_path(output, default_output) && is_folder(output)) candidate = output;
  std::optional<fs::path> videos_to_delete;
  if (candidate) {
    const FileCount count = tree_file_count(*candidate);
    if (videos_need_question(count)) {
      const int answer = ui.ask(videos_question(path_to_utf8(*candidate), count), true, false);
      if (answer == kAnswerYes) {
        videos_to_delete = candidate;
      } else if (answer != kAnswerNo) {
        // Cancel gives up the whole uninstall, while No only keeps the videos.
        return;
      }
    } else {
      // The walk was complete and found no file, so only empty folders are lost.
      videos_to_delete = candidate;
    }
  }

  log_line("Desinstalando Tolvana…");
  // One answer governs both which processes are stopped and which items are removed, so the two
  // cannot disagree.
  const bool shared = is_shared_folder(program_dir, place.user_folders);
  stop_program(place, dir, shared);
  // Gives the stopped processes time to end and let go of their files before the removal.
  sleep_for(std::chrono::milliseconds(1500));

  FinalMessage message;
  message.dir = shown_dir;
  message.shared = shared;
  // A failure here does not stop the uninstall; its text, if there is one, becomes a note in the
  // final message.
  Json autostart = autostart::autostart_set(false);
  if (!autostart.value("ok", false)) {
    auto it = autostart.find("msg");
    if (it != autostart.end() && it->is_string() && !it->get<std::string>().empty()) {
      message.notes.push_back(it->get<std::string>());
    }
  }
#ifdef _WIN32
  (void)os::run_powershell({"-Command", shortcut_script(dir)});
#endif

  std::vector<std::string> known_lower;
  for (const auto& item : known_items()) known_lower.push_back(unicode::to_lower(item.name));
  // The program's own items are still in place at this point, so they are filtered out by name
  // rather than by being gone.
  message.foreign = unlisted_dir_entries(program_dir, known_lower);
  std::sort(message.foreign.begin(), message.foreign.end());

  if (!videos_to_delete) {
    // Names the candidate the user chose to keep, or else the custom output folder; a folder that
    // does not exist is not mentioned.
    const fs::path kept = candidate ? *candidate : output;
    if (is_folder(kept)) message.videos_kept = path_to_utf8(kept);
  }

#ifdef _WIN32
  std::optional<std::string> videos_text;
  if (videos_to_delete) videos_text = plain_dir_text(*videos_to_delete);
  // The script lies outside the program folder, so it does not sit in the folder it has to remove.
  const fs::path script = place.temp_dir / "tolvana_desinstalar.cmd";
  const bool written =
      !place.temp_dir.empty() &&
      write_file_atomic(script, removal_script_text(removal_script_lines(dir, videos_text, shared)))
          .has_value();
  message.script_failed = !written;
  // `inform` returns when the box is closed, so the script starts only after the user has read the
  // message.
  ui.inform(final_message(message));
  if (written) {
    os::DetachedOptions run;
    run.program = os::system_program("cmd.exe");
    run.raw_command_line =
        os::cmd_script_command_line(path_to_utf8(run.program), path_to_utf8(script));
    // Windows does not remove a folder that is some process's current directory, so the script
    // must not run with the program folder as its own.
    run.cwd = place.temp_dir;
    run.hidden = true;
    (void)os::spawn_detached(run);
  }
#else
  ui.inform(final_message(message));
  // POSIX lets a running executable be unlinked, so no helper script is needed.
  remove_in_process(program_dir, videos_to_delete, shared);
#endif
}

}  // namespace tlv::uninstall
