#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "assets/assets.h"
#include "base/cleanup.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/leftovers.h"
#include "base/log.h"
#include "base/owner.h"
#include "base/settings.h"
#include "base/sweep.h"
#include "base/text.h"
#include "exporting/exporting.h"
#include "exporting/jobs.h"
#include "jobs/jobs.h"
#include "os/entry_kind.h"
#include "os/file_fault.h"
#include "os/file_io.h"
#include "os/file_lock.h"
#include "os/folder_list.h"
#include "os/path_move.h"
#include "os/system.h"

namespace tlv::exporting {
namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// True when something exists at `path`, or when the system cannot tell: a
// name whose state is unknown is never handed out as free. A name too long
// for the disk is not in use: holding it then says why it cannot be used.
bool name_in_use(const fs::path& path) {
  return os::entry_kind(path) != os::EntryKind::missing;
}

// The render temporaries that running copies hold in `folder` now: a
// render's temporary beside its output, made when the job chose the name
// (output_name_reserve) and written by ffmpeg later, speaks for the output's
// name until the job ends, so a second copy exporting the same clip picks
// another name instead of renaming its video over the first one's.
std::vector<std::string> temporaries_held(const fs::path& folder) {
  std::vector<std::string> names;
  const auto listed = os::folder_list(folder);
  if (!listed) return names;
  for (const os::FolderEntry& entry : *listed) {
    const std::string name = path_to_utf8(entry.path.filename());
    if (!render_temporary_target(name)) continue;
    const std::optional<CopyOwner> owner = temporary_owner(name);
    if (owner && owner_running(*owner)) names.push_back(name);
  }
  return names;
}

// How many of `temporaries` hold the file name `target`.
std::size_t holders_of(const std::vector<std::string>& temporaries, std::string_view target) {
  return static_cast<std::size_t>(std::count_if(
      temporaries.begin(), temporaries.end(),
      [&](const std::string& name) { return render_temporary_holds(name, target); }));
}

// The first of the names beside the video (its cover, its texts file) at
// which something exists; absent when both are free.
std::optional<fs::path> companion_in_use(const fs::path& video) {
  for (const char* extension : {"jpg", "txt"}) {
    const fs::path path = companion_path(video, extension);
    if (name_in_use(path)) return path;
  }
  return std::nullopt;
}

// Whether a video may take the name `video`: nothing exists at it, at its
// cover's or at its texts file's name, and no running copy holds one of them.
bool names_free(const fs::path& video, const std::vector<std::string>& rendering) {
  for (const fs::path& path :
       {video, companion_path(video, "jpg"), companion_path(video, "txt")}) {
    if (name_in_use(path) || holders_of(rendering, path_to_utf8(path.filename())) > 0) {
      return false;
    }
  }
  return true;
}

// "<stem>.mp4", then "<stem>_N.mp4" for N from 2 to 999.
fs::path name_candidate(const fs::path& wanted, int n) {
  if (n < 2) return wanted;
  return wanted.parent_path() /
         path_from_utf8(path_to_utf8(wanted.stem()) + "_" + std::to_string(n) + ".mp4");
}

constexpr int kLastCandidate = 999;

// The first name from candidate `from` on that is free (names_free), with
// its number.
std::optional<std::pair<fs::path, int>> first_free_name(const fs::path& wanted, int from) {
  const auto rendering = temporaries_held(wanted.parent_path());
  for (int n = from; n <= kLastCandidate; ++n) {
    const fs::path candidate = name_candidate(wanted, n);
    if (names_free(candidate, rendering)) return std::pair{candidate, n};
  }
  return std::nullopt;
}

// Why a finished file could not be put at `output`: its folder and the
// cause.
std::string save_failure_text(const fs::path& output, os::WriteFault fault,
                              std::string_view system_text) {
  return folder_fault_text(output.parent_path(), fault, system_text);
}

constexpr std::string_view kNoFreeName =
    "No queda un nombre libre para el video en la carpeta de salida";

// The names this copy's jobs hold, each with the temporary that holds it
// and, once the video is made, the name it settled at.
struct Reservation {
  fs::path wanted;  // the name asked for, whose candidates the claimed one is
  fs::path temporary;
  int number = 1;    // of the claimed name among its candidates
  fs::path settled;  // empty until the video is made
};
std::mutex reserved_lock;
std::map<fs::path, Reservation> reserved;

// Puts the finished temporary at the claimed name `output`, never over a
// file that appeared there, or at its cover's or texts file's name, while
// the video was made (a file the user put there stays as it is): the video
// then takes the next free name.
Result<fs::path> settle_reserved(const fs::path& output, const Reservation& held) {
  const fs::path& temporary = held.temporary;
  int number = held.number;
  fs::path target = output;
  for (;;) {
    std::optional<fs::path> appeared = companion_in_use(target);
    if (!appeared) {
      const std::optional<os::MoveFailure> moved = os::path_move_new(temporary, target);
      if (!moved) return target;
      if (moved->fault != os::WriteFault::exists) {
        return fail(save_failure_text(target, moved->fault, moved->text));
      }
      appeared = target;
    }
    log_line("[EXPORTAR] apareció un archivo en " + path_to_utf8(*appeared) +
             " mientras se creaba el video; queda como está");
    const auto next = first_free_name(held.wanted, number + 1);
    if (!next) return fail(std::string(kNoFreeName));
    target = next->first;
    number = next->second;
  }
}

}  // namespace

std::string drawtext_file_text(std::string_view text) {
  // drawtext expands "%{...}" and reads "\" as an escape even in its text
  // file: escape both so the signature is drawn as the user typed it.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '%') out += '\\';
    out += c;
  }
  return out;
}

fs::path work_folder_prepare(const std::string& key, ExportOptions& options) {
  const fs::path folder = job_work_folder(key);
  nvenc_fallback_forget(key);
  std::error_code ec;
  fs::remove_all(folder, ec);
  // Marked as this copy's, so that another copy's start leaves it alone.
  work_folder_claim(folder);
  if (!options.signature_on && !options.watermark_on) return folder;

  const Settings settings = settings_load();
  // A work folder that cannot be written is told by cause when the frame
  // tries it (frame_work_prepare); the log keeps this write's own reason.
  write_told("la firma de un video",
             write_file_atomic(folder / "firma.txt",
                               drawtext_file_text(trim(setting_get(settings, "general", "firma")))));

  const fs::path windows =
      path_from_utf8(os::env_get("WINDIR").value_or(std::string("C:\\Windows")));
  const fs::path candidates[] = {windows / "Fonts" / "bahnschrift.ttf",
                                 windows / "Fonts" / "arialbd.ttf",
                                 "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
  bool font = false;
  for (const auto& candidate : candidates) {
    if (!is_regular(candidate)) continue;
    font = fs::copy_file(candidate, folder / "font.ttf", fs::copy_options::overwrite_existing, ec) &&
           !ec;
    break;
  }
  if (!font) {
    options.signature_on = false;
    options.watermark_on = false;
    return folder;
  }
  if (options.watermark_on) {
    const std::string_view emblem = assets::asset_bytes(assets::Asset::Emblem512);
    bool written = !emblem.empty() && write_file_atomic(folder / "marca.png", emblem).has_value() &&
                   write_file_atomic(folder / "marca.txt", "TOLVANA").has_value();
    options.watermark_on = written;
  }
  return folder;
}

Result<fs::path> output_path_free(const fs::path& wanted) {
  if (auto free = first_free_name(wanted, 1)) return free->first;
  // Never write over a video that exists.
  return fail(std::string(kNoFreeName));
}

namespace {

// The turn that copies of the program over one data folder take to choose a
// name: one looks and claims while the others wait, so two copies never
// both claim one name, back off together and skip the names between. A
// copy that keeps the turn too long is not waited for: the claim below stays
// safe without it (a name two copies claimed goes to neither).
std::optional<os::FileLock> naming_turn() {
  std::error_code ec;
  fs::create_directories(data_dir(), ec);
  auto lock = os::file_lock_take(data_dir() / "nombres.lock", kCopiesTurnWait);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

}  // namespace

Result<fs::path> output_name_reserve(const fs::path& wanted) {
  const fs::path folder = wanted.parent_path();
  const auto turn = naming_turn();
  int from = 1;
  while (auto free = first_free_name(wanted, from)) {
    const auto& [candidate, number] = *free;
    from = number + 1;
    // The temporary that ffmpeg will write is made now, empty: from here on
    // it holds the name for this copy.
    const fs::path temporary = render_temporary_path(candidate);
    if (const auto refused = os::file_create_empty(temporary)) {
      // Made by another since the look: the next name.
      if (refused->fault == os::WriteFault::exists) continue;
      log_line("[EXPORTAR] no se pudo apartar " + path_to_utf8(candidate) + " (" + refused->text +
               ")");
      if (refused->fault == os::WriteFault::name_too_long) {
        return fail("El nombre del video es demasiado largo para guardarlo en la carpeta " +
                    path_to_utf8(folder) + ": " + path_to_utf8(candidate.filename()));
      }
      return fail(folder_fault_text(folder, refused->fault, refused->text));
    }
    // Two copies that chose the same name at the same moment both see the
    // other's temporary now, and both go on to the next name: a copy that
    // looked before the other made its temporary never keeps a name that
    // the other keeps too.
    if (holders_of(temporaries_held(folder), path_to_utf8(candidate.filename())) <= 1) {
      std::lock_guard hold(reserved_lock);
      reserved[candidate] = Reservation{wanted, temporary, number, {}};
      return candidate;
    }
    remove_quietly(temporary);
  }
  return fail(std::string(kNoFreeName));
}

void output_name_release(const fs::path& video) {
  fs::path temporary;
  {
    std::lock_guard hold(reserved_lock);
    auto it = reserved.find(video);
    if (it == reserved.end()) return;
    temporary = it->second.temporary;
    reserved.erase(it);
  }
  // Gone already when the video was made under its name.
  remove_quietly(temporary);
}

fs::path output_name_settled(const fs::path& video) {
  std::lock_guard hold(reserved_lock);
  auto it = reserved.find(video);
  if (it == reserved.end() || it->second.settled.empty() || it->second.settled == video) {
    return video;
  }
  // From now on known by the name it settled at.
  Reservation moved = std::move(it->second);
  reserved.erase(it);
  const fs::path settled = moved.settled;
  reserved[settled] = std::move(moved);
  return settled;
}

Status output_made(const fs::path& output, const std::function<Status(const fs::path&)>& make) {
  std::optional<Reservation> held;
  {
    // A name reserved by this copy is written through the temporary that
    // holds it, so the name is held by one file from start to end, every
    // retry of the render included.
    std::lock_guard hold(reserved_lock);
    auto it = reserved.find(output);
    if (it != reserved.end()) held = it->second;
  }
  const fs::path temporary = held ? held->temporary : render_temporary_path(output);
  Status made = make(temporary);
  std::error_code ec;
  if (made && held) {
    Result<fs::path> settled = settle_reserved(output, *held);
    if (settled) {
      std::lock_guard hold(reserved_lock);
      if (auto it = reserved.find(output); it != reserved.end()) it->second.settled = *settled;
    } else {
      made = fail(settled.error());
    }
  } else if (made) {
    // Never over a file at `output`: what is there stays as it is.
    if (const std::optional<os::MoveFailure> moved = os::path_move_new(temporary, output)) {
      made = fail(save_failure_text(output, moved->fault, moved->text));
    }
  }
  // Only what this job wrote goes: its temporary, never the output's name.
  if (!made) fs::remove(temporary, ec);
  return made;
}

Status output_moved(const fs::path& from, const fs::path& output) {
  return output_made(output, [&from](const fs::path& temporary) -> Status {
    std::error_code ec;
    fs::rename(from, temporary, ec);
    if (!ec) return {};
    ec.clear();
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    return {};
  });
}

Status render_cleanup(const std::string& key, const fs::path& output, const fs::path& work_folder,
                      Status result) {
  if (result) return result;
  // The step wrote only its temporary, which output_made removed: a file at
  // the output's name is not this job's.
  std::error_code ec;
  fs::remove_all(work_folder, ec);
  if (jobs::job_cancel_requested(key)) log_line("[EXPORTAR] cancelado: " + path_to_utf8(output));
  return result;
}

std::size_t jpg_count(const fs::path& folder) {
  std::size_t count = 0;
  const auto listed = os::folder_list(folder);
  if (!listed) return 0;
  for (const os::FolderEntry& entry : *listed) {
    const std::string name = path_to_utf8(entry.path.filename());
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    std::string ext = name.substr(dot + 1);
    if (ext.size() != 3) continue;
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (ext == "jpg") ++count;
  }
  return count;
}

}  // namespace tlv::exporting
