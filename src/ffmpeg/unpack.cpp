// Unpacking a downloaded zip with the system's own programs, finding files in
// the unpacked tree, and putting a finished install in place.
#include <chrono>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "common/ascii.h"
#include "ffmpeg/download.h"
#include "os/entry_kind.h"
#include "os/folder_list.h"
#include "os/process.h"
#include "os/system_tool.h"

namespace fs = std::filesystem;

namespace tlv::ffmpeg {
namespace {

// Unpacking a few hundred megabytes is slow on some machines; a program that
// hangs is still ended.
constexpr std::chrono::minutes kUnpackTimeout{30};

// The tar that reads zip archives: Windows' own, by full path; elsewhere
// libarchive's bsdtar (GNU tar cannot read zip).
std::optional<fs::path> tar_program() {
#ifdef _WIN32
  return os::system_program("tar.exe");
#else
  return os::find_on_path("bsdtar");
#endif
}

bool tar_unpacks(const fs::path& folder, std::string_view archive_name) {
  auto program = tar_program();
  if (!program) return false;
  os::SpawnOptions options;
  options.program = *program;
  options.args = {"-xf", std::string(archive_name)};
  options.cwd = folder;
  options.out = os::OutputMode::Discard;
  options.err = os::OutputMode::Discard;
  auto run = os::run_capture(std::move(options), kUnpackTimeout);
  return run && !run->timed_out && run->exit_code == 0;
}

// "tools/rife/" names the same folder as "tools/rife": the siblings are
// made beside the folder, never inside it.
fs::path without_trailing_separator(fs::path path) {
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return path;
}

fs::path sibling(const fs::path& target, std::string_view suffix) {
  const fs::path folder = without_trailing_separator(target);
  return folder.parent_path() / path_from_utf8(path_to_utf8(folder.filename()) + std::string(suffix));
}

// Removes every entry of `folder` but `keep`.
Status clear_beside(const fs::path& folder, const fs::path& keep) {
  const auto listed = os::folder_list(folder);
  if (!listed) return fail(listed.error());
  std::error_code ec;
  for (const os::FolderEntry& entry : *listed) {
    if (entry.path.filename() == keep.filename()) continue;
    fs::remove_all(entry.path, ec);
    if (ec) return fail(ec.message());
  }
  return {};
}

}  // namespace

std::optional<fs::path> file_find_ci(const fs::path& folder, std::string_view name) {
  const auto listed = os::folder_list(folder);
  if (!listed) return std::nullopt;
  for (const os::FolderEntry& listed_entry : *listed) {
    const fs::path& entry = listed_entry.path;
    if (listed_entry.kind == os::EntryKind::folder) {
      if (auto found = file_find_ci(entry, name)) return found;
      continue;
    }
    // Only a file of the archive's own: a link could name any program or
    // file of the machine, and installing it would run that instead.
    if (listed_entry.kind != os::EntryKind::file) continue;
    if (ascii_iequals(path_to_utf8(entry.filename()), name)) return entry;
  }
  return std::nullopt;
}

std::string expand_archive_command(const fs::path& archive, const fs::path& destination) {
  return "Expand-Archive -LiteralPath '" + os::powershell_quote(path_to_utf8(archive)) +
         "' -DestinationPath '" + os::powershell_quote(path_to_utf8(destination)) + "' -Force";
}

Status unpack_zip(const fs::path& folder, std::string_view archive_name) {
  const fs::path archive = folder / path_from_utf8(archive_name);
  // The whole archive is judged before anything is written: an entry that
  // climbs out of the download folder could overwrite any file of the user.
  auto names = zip_entry_names(archive);
  if (!names) return fail(names.error());
  for (const std::string& name : *names) {
    if (is_unsafe_entry_name(name)) {
      return fail("el .zip trae una ruta no permitida: " + one_line(first_chars(name, 200)));
    }
  }
  if (tar_unpacks(folder, archive_name)) return {};
  // PowerShell starts from a clean folder: what tar half wrote must never
  // mix with its files.
  if (Status cleared = clear_beside(folder, archive); !cleared) return cleared;
  os::ProcessOutput ps =
      os::run_powershell({"-Command", expand_archive_command(archive, folder)}, kUnpackTimeout);
  if (ps.code == 0) return {};
  return fail(std::string());
}

fs::path staging_folder(const fs::path& target) { return sibling(target, ".tolvana-nuevo"); }

Status replace_folder(const fs::path& staged, const fs::path& given_target) {
  const fs::path target = without_trailing_separator(given_target);
  const fs::path old = sibling(target, ".tolvana-viejo");
  std::error_code ec;
  fs::remove_all(old, ec);
  ec.clear();
  const os::EntryKind target_kind = os::entry_kind(target);
  const bool had_target = target_kind != os::EntryKind::missing && target_kind != os::EntryKind::other;
  if (had_target) {
    fs::rename(target, old, ec);
    if (ec) return fail(ec.message());
  }
  fs::rename(staged, target, ec);
  if (ec) {
    std::string text = ec.message();
    std::error_code back;
    if (had_target) fs::rename(old, target, back);
    return fail(text);
  }
  // The old install may still be in use (a render running one of its
  // programs); then it stays until the next install clears it.
  fs::remove_all(old, ec);
  return {};
}

}  // namespace tlv::ffmpeg
