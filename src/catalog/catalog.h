#pragma once
// The clip as the page and the exports see it: the catalogue's own facts
// joined with the clip's effective edit. It sits above both the clips and the
// edit modules, so neither needs the other's upper half.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clips/clips.h"
#include "common/json.h"
#include "edit/edit.h"

namespace tlv::catalog {

using clips::ClipRecord;
using clips::ListedEntry;
using clips::SlowMotionSettings;

// The clip list entry: score, reasons and the facts of the effective cut.
Json clip_summary_json(const ClipRecord& clip, const SlowMotionSettings& settings);
// The clip view: entry, plan, two proposals, analyses and the edit view.
Json clip_detail_json(const ClipRecord& clip, double duration, const SlowMotionSettings& settings);
// The clip list entries from memory (clips::clip_list_entries_with), each
// built by clip_summary_json.
std::vector<ListedEntry> clip_list_entries(const std::filesystem::path& clips_root,
                                           const std::optional<std::string>& day,
                                           const SlowMotionSettings& settings);
// The texts of every network with the song credits of the clip's saved edit.
Json clip_network_texts(const ClipRecord& clip);
// The same with the songs of an edit read before (a render job's).
Json clip_network_texts(const ClipRecord& clip, const edit::StoredEdit& stored);

}  // namespace tlv::catalog
