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
#include "os/file_lock.h"

namespace fs = std::filesystem;

namespace tlv::edit {
namespace {

// This copy's threads queue here, so only one of them at a time waits for
// the other copies' turn.
std::mutex& own_turn() {
  static std::mutex lock;
  return lock;
}

// One lock file beside the edits' folder serves every clip: changes are
// rare and quick, and no lock file is left behind for each clip.
std::optional<os::FileLock> copies_turn() {
  const fs::path data = data_dir();
  std::error_code ec;
  fs::create_directories(data, ec);
  auto lock = os::file_lock_take(data / "ediciones.lock");
  if (lock) return std::move(*lock);
  // A folder where no lock can be had (a share without locks) still saves:
  // this copy's own changes keep their turns.
  static std::once_flag told;
  std::call_once(told, [&] { log_line("[EDITAR] " + lock.error()); });
  return std::nullopt;
}

// `wished`: the stamp that the stored edit has once the change is made ("" for
// no edit). A change whose wish is already what is stored has nothing left
// to do and answers done, whatever edit its caller was shown: a second
// window that resets an edit the first one already reset asks for what is
// stored. Otherwise a change made from another edit than the stored one is
// refused.
Status change_from(std::string_view clip_id, std::optional<std::string_view> base,
                   std::string_view wished, const auto& change) {
  std::lock_guard own(own_turn());
  const auto copies = copies_turn();
  const std::string stored = edit_stamp(clip_id);
  if (stored == wished) return {};
  if (base && stored != *base) return fail(std::string(kStaleEdit));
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
    fs::remove(edit_path(clip_id), ec);
    if (ec) return fail("No se pudo borrar la edición: " + ec.message());
    return {};
  });
}

}  // namespace tlv::edit
