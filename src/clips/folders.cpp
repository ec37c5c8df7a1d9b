// The recorder's tree: clips root / day / category / video, the clip id that
// names one video, and the listings of days and clips.
#include "base/folders.h"

#include <algorithm>
#include <tuple>

#include "common/file_name.h"
#include "base/files.h"
#include "base/sweep.h"
#include "clips/clips.h"
#include "clips/unicode.h"
#include "os/folder_list.h"

namespace fs = std::filesystem;

namespace tlv::clips {
namespace {

constexpr std::string_view kCategories[] = {"Bajas", "Muertes", "Manual"};

bool is_category(std::string_view name) {
  return name == "Bajas" || name == "Manual" || name == "Muertes";
}

// A name read from the disk as UTF-8 text, bad sequences as U+FFFD.
std::string entry_name(const os::FolderEntry& entry) {
  return utf8_lossy(path_to_utf8(entry.path.filename()));
}

bool has_control_character(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8_decode(text, pos);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  }
  return false;
}

bool lower_ends_mp4(std::string_view name) {
  std::string lower = utf8_lower(name);
  return lower.size() >= 4 && lower.ends_with(".mp4");
}

// Calls `fn` with each entry of `folder`; nothing when it cannot be listed.
template <class Fn>
void for_each_entry(const fs::path& folder, Fn&& fn) {
  const auto listed = os::folder_list(folder);
  if (!listed) return;
  for (const os::FolderEntry& entry : *listed) fn(entry);
}

}  // namespace

bool is_day_name(std::string_view name) {
  if (name.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      if (name[i] != '-') return false;
    } else if (name[i] < '0' || name[i] > '9') {
      return false;
    }
  }
  return true;
}

bool clip_id_valid(std::string_view id) {
  // Ids come from the page: text that is not UTF-8 or holds control
  // characters names no file the recorder writes, and a ":" would make a
  // Windows path start at a drive ("C:x.mp4") or name a file's stream.
  if (!utf8_valid(id) || has_control_character(id)) return false;
  if (id.find(':') != std::string_view::npos) return false;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = id.find('/', start);
    parts.push_back(id.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 3) return false;
  if (!is_day_name(parts[0])) return false;
  if (!is_category(parts[1])) return false;
  if (!name_stays_in_folder(parts[2])) return false;
  return lower_ends_mp4(parts[2]);
}

std::vector<std::string> day_folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for_each_entry(folder, [&](const os::FolderEntry& entry) {
    std::string name = entry_name(entry);
    if (is_day_name(name)) names.push_back(std::move(name));
  });
  return names;
}

std::vector<std::string> day_folders(const fs::path& folder) {
  std::vector<std::string> names;
  for_each_entry(folder, [&](const os::FolderEntry& entry) {
    std::string name = entry_name(entry);
    if (!is_day_name(name)) return;
    // A link counts by what it leads to.
    const os::EntryKind kind =
        entry.kind == os::EntryKind::link ? os::entry_kind_followed(entry.path) : entry.kind;
    if (kind == os::EntryKind::folder) names.push_back(std::move(name));
  });
  return names;
}

std::vector<std::string> day_list(const fs::path& clips_root) {
  std::vector<std::string> names = day_folder_names(clips_root);
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

std::vector<ClipRecord> clip_list_fresh(const fs::path& clips_root,
                                        const std::optional<std::string>& day) {
  ClipStats stats = clip_stats_load(clips_root);
  std::vector<std::string> days = day_folders(clips_root);
  std::sort(days.begin(), days.end(), std::greater<>());
  std::vector<ClipRecord> clips;
  for (const std::string& d : days) {
    if (day && *day != d) continue;
    for (std::string_view category : kCategories) {
      fs::path folder = clips_root / path_from_utf8(d) / path_from_utf8(category);
      for_each_entry(folder, [&](const os::FolderEntry& entry) {
        // A save of a sidecar beside the clips that a crash cut short.
        if (remove_if_stale_temporary(entry)) return;
        std::string name = entry_name(entry);
        if (!lower_ends_mp4(name)) return;
        std::string id = d + "/" + std::string(category) + "/" + name;
        if (auto record = clip_record_load(clips_root, id, stats)) {
          clips.push_back(std::move(*record));
        }
      });
    }
  }
  std::stable_sort(clips.begin(), clips.end(), [](const ClipRecord& a, const ClipRecord& b) {
    return std::tie(a.fecha, a.hora) > std::tie(b.fecha, b.hora);
  });
  return clips;
}

std::optional<ClipRecord> clip_by_id(std::string_view id) {
  if (!clip_id_valid(id)) return std::nullopt;
  fs::path root = clips_folder();
  return clip_record_load(root, id, *clip_stats_current(root));
}

std::vector<ClipRecord> clip_ids_to_records(const std::optional<Json>& ids) {
  std::vector<ClipRecord> records;
  if (!ids || !ids->is_array()) return records;
  for (const Json& item : *ids) {
    const std::string* id = json_text(&item);
    if (id == nullptr) continue;
    if (auto record = clip_by_id(*id)) records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace tlv::clips
