/*
 * Replaces an installation with a new version by moving its top-level entries, with a way back.
 * update_apply drives it: it waits for the old program, restores what an earlier backup still
 * holds, lets replace_installation check and swap, and on failure hands the recorded Moves to
 * roll_back. The log, the backup and an unpacked package sit under the installation's data folder,
 * which the swap leaves alone. rename_retry carries out the moves in both directions through
 * ApplyHooks. The outcome is written before the program is started again.
 */
#include "upd/apply.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "common/ascii.h"
#include "common/clock.h"
#include "common/identity.h"
#include "upd/scratch.h"
#include "upd/zip.h"
#include "os/detached.h"
#include "os/entry_kind.h"
#include "os/file_io.h"
#include "os/final_path.h"
#include "os/folder_list.h"
#include "os/system.h"
#include "os/utf16.h"

namespace tlv::upd {

namespace fs = std::filesystem;

namespace {

constexpr auto kWaitForOldProgram = std::chrono::milliseconds(60'000);
constexpr auto kSettleAfterWait = std::chrono::milliseconds(1'500);
// Ten attempts mean nine pauses of one second, so a held entry delays a move by about nine seconds
// before it fails.
constexpr int kMoveAttempts = 10;
constexpr std::string_view kNotesFile = "notas_para_claude.md";

std::string name_of(const fs::path& entry) { return os::path_to_utf8(entry); }

// The user's data, downloaded tools and notes stay where they are.
bool kept_in_install(const std::string& lower) {
  // Callers pass the name in lowercase, so "Data" is kept too. Keeping data also prevents the
  // backup folder inside it from being moved into itself.
  return lower == "data" || lower == "tools" || lower == kNotesFile;
}
// The notes are not listed: the package's copy does go in when the installation has none.
bool never_moved_in(const std::string& lower) { return lower == "data" || lower == "tools"; }

bool entry_exists(const fs::path& path) {
  const os::EntryKind kind = os::entry_kind(path);
  return kind != os::EntryKind::missing && kind != os::EntryKind::other;
}

// Removing a path that does not exist is no error for either call, so ec reports real failures
// only.
void remove_entry(const fs::path& path, std::error_code& ec) {
  ec.clear();
  if (os::entry_kind(path) == os::EntryKind::folder) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
}

// Makes the path independent of the working directory and folds "." and ".." by text alone; when
// the system cannot resolve it, the folder is used as given.
fs::path absolute_or_same(const fs::path& folder) {
  std::error_code ec;
  fs::path full = fs::absolute(folder, ec);
  return ec ? folder : full.lexically_normal();
}

// True when `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
  const fs::path a = os::final_path_partial(inner);
  const fs::path b = os::final_path_partial(outer);
  // Whole components are compared, not characters, so /app2 does not count as below /app.
  auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

// Entries that an earlier run could not put back are restored where the
// installation lacks them, before the old backup is deleted.
void restore_leftover_backup(const fs::path& backup, const fs::path& install, const fs::path& log,
                             const ApplyHooks& hooks) {
  std::error_code ec;
  if (!fs::is_directory(backup, ec)) return;
  auto names = dir_names_sorted(backup);
  if (!names) return;
  for (const fs::path& name : *names) {
    // What the installation already has wins over the copy in the backup.
    if (entry_exists(install / name)) continue;
    if (rename_retry(backup / name, install / name, hooks)) {
      update_log(log, "Recuperado del respaldo anterior: " + name_of(name));
    } else {
      update_log(log, "  no se pudo restaurar " + name_of(name));
    }
  }
}

// The record that roll_back works from. A name is added only after its move succeeded, so undoing
// leaves alone the entries that stayed where they were.
struct Moves {
  std::vector<fs::path> out;  // install -> backup, in the order moved
  std::vector<fs::path> in;   // source -> install, in the order moved
};

// Checks the new version, then swaps the installation's entries for it.
// The first failure stops at once; `moves` says what to undo.
Status replace_installation(const ApplyRequest& request, bool zip_mode, const fs::path& install,
                            const fs::path& source, const fs::path& backup,
                            const ApplyHooks& hooks, std::size_t& files, Moves& moves) {
  if (zip_mode) {
    auto extracted = package_extract(request.new_path, source);
    if (!extracted) return fail(extracted.error());
    files = *extracted;
  } else {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
      return fail("no existe la carpeta de la versión nueva: " + os::path_to_utf8(source));
    }
    // Counted before the moves, which take the entries out of this folder.
    files = file_count(source);
  }
  // Nothing moves unless the source really is a version of this program and
  // the target really is its installation: a wrong folder must never be
  // emptied into the backup.
  const fs::path exe = os::path_from_utf8(kExeFileName);
  // Equal folders are refused too. A source below the installation passes, as the unpacked package
  // is one.
  if (within(install, source)) {
    return fail("la carpeta de la versión nueva contiene la instalación: " +
                os::path_to_utf8(source));
  }
  if (!entry_exists(source / exe)) {
    return fail("la versión nueva no trae " + std::string(kExeFileName));
  }
  if (!entry_exists(install / exe)) {
    return fail("no se encontró " + std::string(kExeFileName) + " en " + os::path_to_utf8(install));
  }
  // The package reader writes plain files; the program must stay runnable
  // where the system keeps an executable bit.
  std::error_code mode_error;
  fs::permissions(source / exe,
                  fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, mode_error);
  // Still ahead of the first move, so a failure up to here leaves moves empty and roll_back has
  // nothing to do.
  if (mode_error) return fail(mode_error.message());

  auto installed = dir_names_sorted(install);
  if (!installed) return fail(installed.error());
  bool keeps_notes = false;
  for (const fs::path& name : *installed) {
    const std::string lower = lower_ascii(name_of(name));
    if (kept_in_install(lower)) {
      keeps_notes = keeps_notes || lower == kNotesFile;
      continue;
    }
    // The backup folder is not made beforehand; rename_retry creates it as the parent of the
    // target.
    TLV_TRY(rename_retry(install / name, backup / name, hooks));
    moves.out.push_back(name);
  }

  auto incoming = dir_names_sorted(source);
  // A failure from here on finds the old entries already moved out, and moves.out brings them
  // back.
  if (!incoming) return fail(incoming.error());
  for (const fs::path& name : *incoming) {
    const std::string lower = lower_ascii(name_of(name));
    if (never_moved_in(lower)) continue;
    // The user's own notes are never replaced by the package's.
    if (lower == kNotesFile && keeps_notes) continue;
    TLV_TRY(rename_retry(source / name, install / name, hooks));
    moves.in.push_back(name);
  }
  return {};
}

// Undoes the swap in two passes: the new entries go first, which frees their names for the old
// ones coming back. Failures are only logged, so one stuck entry does not stop the rest.
void roll_back(const Moves& moves, const fs::path& install, const fs::path& backup,
               const fs::path& log, const ApplyHooks& hooks) {
  for (const fs::path& name : moves.in) {
    std::error_code ec;
    remove_entry(install / name, ec);
    if (ec) update_log(log, "  no se pudo quitar " + name_of(name) + ": " + ec.message());
  }
  for (const fs::path& name : moves.out) {
    Status back = rename_retry(backup / name, install / name, hooks);
    if (!back) update_log(log, "  no se pudo restaurar " + name_of(name) + ": " + back.error());
  }
}

// Runs after a success and after a rollback alike, so it starts whichever version is now in place.
// A failed start shows only in the log, because the result has been written by then.
void relaunch(const ApplyRequest& request, const fs::path& install, const fs::path& log,
              const ApplyHooks& hooks) {
  const fs::path program = install / os::path_from_utf8(kExeFileName);
  const std::string prefix = "No se pudo volver a abrir " + std::string(kAppName) + ": ";
  std::error_code ec;
  (void)fs::status(program, ec);
  if (ec || !entry_exists(program)) {
    update_log(log, prefix + "no se encontró " + std::string(kExeFileName));
    return;
  }
  std::vector<std::string> args{"--no-elevate"};
  if (request.quiet) args.push_back("--no-window");
  Status started = hooks.launch(program, args, install);
  if (!started) update_log(log, prefix + started.error());
}

}  // namespace

ApplyHooks apply_hooks_default() {
  ApplyHooks hooks;
  hooks.move = os::path_move;
  hooks.wait_pid = os::pid_wait_end;
  hooks.launch = [](const fs::path& program, const std::vector<std::string>& args,
                    const fs::path& cwd) {
    os::DetachedOptions options;
    options.program = program;
    options.args = args;
    options.cwd = cwd;
    options.own_group = true;
    return os::spawn_detached(options);
  };
  return hooks;
}

fs::path apply_update_folder(const fs::path& install) { return install / "data" / "actualizacion"; }

void update_log(const fs::path& log, const std::string& message) {
  const os::LocalTime t = os::local_time_now();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  // An update log that cannot be written has nowhere to say so.
  (void)os::file_append(log, stamp + message + "\n");
}

Status rename_retry(const fs::path& from, const fs::path& to, const ApplyHooks& hooks) {
  for (int attempt = 1;; ++attempt) {
    std::error_code ec;
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    if (ec) return fail(ec.message());
    auto failed = hooks.move(from, to);
    if (!failed) return {};
    // Only a denied access is worth waiting for; another error, or the tenth denial, is returned
    // at once without a further pause.
    if (!failed->access_denied || attempt == kMoveAttempts) return fail(failed->text);
    sleep_for(std::chrono::seconds(1));
  }
}

Result<std::vector<fs::path>> dir_names_sorted(const fs::path& folder) {
  const auto listed = os::folder_list(folder);
  if (!listed) return fail(listed.error());
  std::vector<std::pair<std::string, fs::path>> names;
  for (const os::FolderEntry& entry : *listed) {
    fs::path name = entry.path.filename();
    names.emplace_back(name_of(name), name);
  }
  // Byte order of the UTF-8 names, shorter prefix first.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    // Plain char may be signed, which would place the bytes of "ñ" before "a"; the cast prevents
    // that.
    return std::lexicographical_compare(
        a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  });
  std::vector<fs::path> out;
  out.reserve(names.size());
  for (auto& [text, name] : names) out.push_back(std::move(name));
  return out;
}

std::size_t file_count(const fs::path& folder) {
  const auto listed = os::folder_list(folder);
  // A subfolder that cannot be listed adds 0 as well, so the total can be too low without any sign
  // of it.
  if (!listed) return 0;
  std::size_t count = 0;
  for (const os::FolderEntry& entry : *listed) {
    if (entry.kind == os::EntryKind::folder) {
      count += file_count(entry.path);
    } else {
      ++count;
    }
  }
  return count;
}

Json update_apply(const ApplyRequest& request, const ApplyHooks& hooks) {
  const fs::path install = absolute_or_same(request.install);
  const fs::path folder = apply_update_folder(install);
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path log = folder / "actualizacion.log";
  const fs::path backup = folder / "respaldo";

  // Starts as a failure and turns to ok only after the whole swap; "files" and "clean" come with
  // success, "error" with failure.
  Json result = Json::object();
  result["ok"] = false;
  result["version"] = request.version;
  result["from"] = request.from;
  result["time"] = std::max(0.0, os::unix_time_now());
  update_log(log, "Instalando v" + request.version + " sobre v" + request.from + " en " +
                      os::path_to_utf8(install));

  // The answer of the wait is ignored: after it, limited to 60 seconds, and a pause of 1.5 seconds
  // the work goes on. Entries still held then show up as denied moves, which rename_retry repeats.
  if (request.pid != 0) {
    (void)hooks.wait_pid(request.pid, kWaitForOldProgram);
    sleep_for(kSettleAfterWait);
  }

  // A file is a package to unpack; a folder (or what cannot be examined) is
  // the new version itself.
  const fs::file_status kind = fs::status(request.new_path, ec);
  // A path that cannot be examined takes the folder branch, where replace_installation then fails
  // with a message.
  const bool zip_mode = !ec && fs::exists(kind) && !fs::is_directory(kind);
  const fs::path source = zip_mode ? folder / "nuevo" : request.new_path;

  // The order matters: restoring has to come before the removal, and the removal before the swap,
  // or old leftovers would mix with the new backup.
  restore_leftover_backup(backup, install, log, hooks);
  fs::remove_all(backup, ec);

  std::size_t files = 0;
  Moves moves;
  Status done = replace_installation(request, zip_mode, install, source, backup, hooks, files, moves);
  if (done) {
    result["ok"] = true;
    result["files"] = files;
    result["clean"] = true;
    update_log(log, "Listo: instalación limpia, " + std::to_string(files) +
                        " archivo(s); se quitaron " + std::to_string(moves.out.size()) +
                        " elemento(s) de la versión anterior.");
    // Until here the backup is the only way back, so it goes only once the whole swap has
    // succeeded.
    fs::remove_all(backup, ec);
  } else {
    result["error"] = done.error();
    update_log(log, "ERROR: " + done.error() + ". Restaurando la versión anterior…");
    // The backup is left in place afterwards: an entry that could not return is tried again by
    // restore_leftover_backup in the next run.
    roll_back(moves, install, backup, log, hooks);
  }

  // The installation itself is never the source: it was refused above.
  if (!within(install, source)) fs::remove_all(source, ec);
  // Without it the next start cannot tell how the installation went: the
  // update log keeps it.
  if (Status kept = write_replacing(folder / "resultado.json", json_compact(result)); !kept) {
    update_log(log, "No se pudo guardar resultado.json: " + kept.error());
  }

  if (!request.no_relaunch) relaunch(request, install, log, hooks);
  return result;
}

}  // namespace tlv::upd
