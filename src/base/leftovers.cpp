/*
 * Clears what copies that no longer run left in the work root, the data folder and the output
 * folder, and writes the note that a later start needs for it. The sweep reads an entry's note and
 * owner marks before deleting it, since both lie inside. Output folders made by dead jobs wait
 * until the whole root has been walked, because only then are the folders noted by surviving
 * entries known.
 */
#include "base/leftovers.h"

#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/json_read.h"
#include "base/owner.h"
#include "base/sweep.h"
#include "os/entry_kind.h"
#include "os/folder_list.h"

namespace tlv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutputNote = "salida.json";

// The latest write to the entry or to anything inside it (links are not
// followed); absent when the system cannot tell.
std::optional<fs::file_time_type> newest_write(const fs::path& path) {
  // A folder's own time need not change when a file deeper inside is written, so the whole tree is
  // walked. One entry that cannot be read makes the answer absent, and abandoned then keeps the
  // tree.
  std::error_code ec;
  auto newest = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  if (os::entry_kind(path) != os::EntryKind::folder) return newest;
  const auto listed = os::folder_list(path);
  if (!listed) return std::nullopt;
  for (const os::FolderEntry& entry : *listed) {
    if (entry.kind == os::EntryKind::link) continue;
    const auto written = newest_write(entry.path);
    if (!written) return std::nullopt;
    if (*written > newest) newest = *written;
  }
  return newest;
}

// One running owner is enough to keep an entry. Without a named owner its age decides, and an
// unknown age counts as not abandoned.
bool abandoned(const fs::path& entry, const std::vector<CopyOwner>& owners) {
  if (!owners.empty()) {
    for (const CopyOwner& owner : owners) {
      if (owner_running(owner)) return false;
    }
    return true;
  }
  const auto written = newest_write(entry);
  return written && leftover_abandoned(std::nullopt, *written);
}

struct OutputNote {
  fs::path folder;
  bool made = false;
};

// The folder is normalised so that "a/./b" and "a/b" compare equal in the sweep's set. A note
// without a boolean "hecha" counts as not made, which keeps its folder from being removed.
std::optional<OutputNote> output_note(const fs::path& work) {
  const auto note = json_file_value(work / path_from_utf8(std::string(kOutputNote)));
  if (!note) return std::nullopt;
  const std::optional<std::string> folder = json_text_member(*note, "carpeta");
  if (!folder || folder->empty()) return std::nullopt;
  return OutputNote{path_from_utf8(*folder).lexically_normal(),
                    json_bool(json_member(*note, "hecha")).value_or(false)};
}

bool remove_tree(const fs::path& path) {
  std::error_code ec;
  // remove_all reports failure as the largest uintmax_t; a path that is already gone gives 0 and
  // counts as removed.
  return fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec;
}

// The kept animations of copies that no longer run.
std::size_t sweep_kept_watermarks(const fs::path& folder) {
  std::size_t removed = 0;
  const auto listed = os::folder_list(folder);
  if (!listed) return removed;
  for (const os::FolderEntry& entry : *listed) {
    const auto owner = owner_from_tag(path_to_utf8(entry.path.filename()));
    // A name that is no owner tag gives an empty list, so such a folder is judged by age.
    const std::vector<CopyOwner> owners = owner ? std::vector{*owner} : std::vector<CopyOwner>{};
    if (abandoned(entry.path, owners) && remove_tree(entry.path)) ++removed;
  }
  return removed;
}

}  // namespace

void work_folder_note_output(const fs::path& work, const fs::path& folder, bool made) {
  if (work.empty()) return;
  Json note = Json::object();
  note["carpeta"] = path_to_utf8(folder);
  note["hecha"] = made;
  // Without it a start after a crash leaves an empty folder the job made.
  write_told("la nota de la carpeta de salida de un trabajo",
             json_write_atomic(work / path_from_utf8(std::string(kOutputNote)), note));
}

LeftoversSwept leftovers_sweep(const fs::path& data, const fs::path& output) {
  LeftoversSwept swept;
  const fs::path root = data / path_from_utf8(std::string(kWorkRootName));
  std::set<fs::path> in_use;
  std::vector<fs::path> made_by_dead;
  const auto listed = os::folder_list(root);
  for (const os::FolderEntry& listed_entry : listed ? *listed : std::vector<os::FolderEntry>{}) {
    const fs::path& entry = listed_entry.path;
    const bool folder = listed_entry.kind == os::EntryKind::folder;
    if (folder && path_to_utf8(entry.filename()) == kKeptWatermarksName) {
      swept.folders += sweep_kept_watermarks(entry);
      std::error_code removal;
      fs::remove(entry, removal);  // refused while a copy keeps animations there
      continue;
    }
    // Must be read before remove_tree, which deletes the note along with the entry.
    const std::optional<OutputNote> note = folder ? output_note(entry) : std::nullopt;
    if (!abandoned(entry, folder ? work_folder_owners(entry) : std::vector<CopyOwner>{})) {
      if (note) in_use.insert(note->folder);
      continue;
    }
    if (!remove_tree(entry)) continue;
    if (folder) ++swept.folders;
    if (note && note->made) made_by_dead.push_back(note->folder);
  }

  // Runs before the loop below: a temporary still lying in a made folder would keep it from being
  // empty, and so from being removed.
  swept.temporaries = sweep_stale_temporaries(data) + sweep_render_temporaries(output);

  for (const fs::path& made : made_by_dead) {
    // A dead job may have made a folder that a surviving job also noted; it stays even while
    // empty.
    if (in_use.contains(made)) continue;
    // fs::remove would delete a plain file or a link as well, so anything but a real folder is
    // passed over.
    if (os::entry_kind(made) != os::EntryKind::folder) continue;
    std::error_code removal;
    if (fs::remove(made, removal) && !removal) ++swept.folders;  // refused while not empty
  }
  return swept;
}

}  // namespace tlv
