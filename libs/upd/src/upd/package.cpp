#include <system_error>

#include "common/identity.h"
#include "upd/scratch.h"
#include "upd/zip.h"
#include "os/file_io.h"
#include "os/utf16.h"

namespace tlv::upd {

namespace fs = std::filesystem;

namespace {

// Writes every planned file into `folder`, which is new and empty.
Status extract_into(std::string_view archive, const std::vector<ZipEntry>& entries,
                    const std::vector<PlanItem>& plan, const fs::path& folder) {
  for (const PlanItem& item : plan) {
    auto bytes = zip_entry_data(archive, entries[item.entry]);
    if (!bytes) return fail(bytes.error());
    fs::path target = folder / os::path_from_utf8(item.path);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(ec.message());
    // A later entry of the same name replaces an earlier one.
    fs::remove(target, ec);
    TLV_TRY(os::file_create_new(target, *bytes, false));
  }
  return {};
}

}  // namespace

Result<std::size_t> package_extract(const fs::path& zip_path, const fs::path& destination_path) {
  // "nuevo/" and "nuevo" name the same folder; the staging folder must be
  // its sibling, never inside it.
  const fs::path destination =
      destination_path.has_filename() ? destination_path : destination_path.parent_path();
  // A missing or unreadable package is reported in the system's own words.
  std::error_code size_error;
  (void)fs::file_size(zip_path, size_error);
  if (size_error) return fail(size_error.message());
  auto archive = os::file_read_all(zip_path);
  if (!archive) return fail(archive.error());
  auto entries = zip_directory(*archive);
  if (!entries) return fail(entries.error());
  auto plan = zip_plan(*entries, std::string(kAppName) + "/");
  if (!plan) return fail(plan.error());

  // Everything is written into a fresh folder beside the destination, which
  // replaces the destination only once every entry was decoded, checked and
  // written: a damaged package leaves the destination as it was.
  fs::path staging = destination;
  staging += os::path_from_utf8(scratch_suffix());
  std::error_code ec;
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), ec);
  Status written = extract_into(*archive, *entries, *plan, staging);
  if (!written) {
    fs::remove_all(staging, ec);
    return fail(written.error());
  }
  fs::remove_all(destination, ec);
  fs::rename(staging, destination, ec);
  if (ec) {
    std::string text = ec.message();
    fs::remove_all(staging, ec);
    return fail(text);
  }
  return plan->size();
}

}  // namespace tlv::upd
