// Every change of a clip's stored edit (a save or a removal) is a
// compare-and-write: the check of the stamp and the change itself run in
// one turn that the program's own threads and every other copy over the
// same data folder take in order, so two changes made from one stored edit
// cannot both pass the check.
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "edit/edit.h"
#include "base/text.h"
#include "os/file_lock.h"
#include "os/path_move.h"

namespace fs = std::filesystem;

namespace tlv::edit {
namespace {

// This copy's threads queue here, so only one of them at a time waits for
// the other copies' turn.
std::timed_mutex& own_turn() {
  static std::timed_mutex lock;
  return lock;
}

// One lock file beside the edits' folder serves every clip: changes are
// rare and quick, and no lock file is left behind for each clip. Waited for
// a bounded time: an error (os::kLockBusy) when another copy kept it.
Result<std::optional<os::FileLock>> copies_turn() {
  const fs::path data = data_dir();
  std::error_code ec;
  fs::create_directories(data, ec);
  auto lock = os::file_lock_take(data / "ediciones.lock", kCopiesTurnWait);
  if (lock) return std::optional<os::FileLock>(std::move(*lock));
  if (lock.error() == os::kLockBusy) return fail(lock.error());
  // A folder where no lock can be had (a share without locks) still saves:
  // this copy's own changes keep their turns.
  static std::once_flag told;
  std::call_once(told, [&] { log_line("[EDITAR] " + lock.error()); });
  return std::optional<os::FileLock>();
}

// Moves a damaged edit file to the first free "<name>.dañada.json",
// "<name>.dañada_2.json", ... beside it, never over a file.
Status keep_damaged_aside(std::string_view clip_id) {
  const fs::path path = edit_path(clip_id);
  const std::string stem = path_to_utf8(path.stem());
  for (int n = 1; n <= 100; ++n) {
    const fs::path aside =
        path.parent_path() /
        path_from_utf8(stem + ".dañada" + (n > 1 ? "_" + std::to_string(n) : "") + ".json");
    const auto refused = os::path_move_new(path, aside);
    if (!refused) {
      log_line("[EDITAR] la edición dañada de " + one_line(clip_id) + " quedó en " +
               path_to_utf8(aside));
      return {};
    }
    if (refused->fault != os::WriteFault::exists) {
      return fail("No se pudo apartar la edición dañada " + path_to_utf8(path) + ": " +
                  folder_write_text(path.parent_path(), refused->fault, refused->text));
    }
  }
  return fail("No se pudo apartar la edición dañada " + path_to_utf8(path));
}

// `wished`: the stamp that the stored edit has once the change is made ("" for
// no edit). A change whose wish is already what is stored has nothing left
// to do and answers done, whatever edit its caller was shown: a second
// window that resets an edit the first one already reset asks for what is
// stored. Otherwise a change made from another edit than the stored one is
// refused.
Status change_from(std::string_view clip_id, std::optional<std::string_view> base,
                   std::string_view wished, const auto& change) {
  // Bounded as the wait for other copies is: a change held up behind a
  // stopped copy's turn holds this one.
  std::unique_lock own(own_turn(), std::defer_lock);
  if (!own.try_lock_for(kCopiesTurnWait)) return fail(std::string(os::kLockBusy));
  const auto copies = copies_turn();
  if (!copies) return fail(copies.error());
  const std::string stored = edit_stamp(clip_id);
  if (stored == wished) return {};
  if (base && stored != *base) return fail(std::string(kStaleEdit));
  // A damaged edit is the user's too: kept aside, never replaced or removed.
  if (edit_damage(clip_id)) TLV_TRY(keep_damaged_aside(clip_id));
  return change();
}

}  // namespace

Status edit_write(std::string_view clip_id, const Json& file,
                  std::optional<std::string_view> base) {
  // A unique temporary file renamed over the old one: a reader sees the old
  // edit or the new one, never a part of either.
  const std::string bytes = json_indented(file);
  return change_from(clip_id, base, edit_stamp_of(bytes),
                     [&] { return write_file_atomic(edit_path(clip_id), bytes); });
}

Status edit_delete(std::string_view clip_id, std::optional<std::string_view> base) {
  return change_from(clip_id, base, "", [&]() -> Status {
    std::error_code ec;
    const fs::path path = edit_path(clip_id);
    fs::remove(path, ec);
    if (ec) {
      return fail("No se pudo borrar la edición: " +
                  folder_write_text(path.parent_path(), os::write_fault(ec), ec.message()));
    }
    return {};
  });
}

}  // namespace tlv::edit
