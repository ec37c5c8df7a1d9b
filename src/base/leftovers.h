#pragma once
// What a start clears that no running copy owns: jobs' work folders and
// kept watermark animations under "trabajo", our temporary files in the data
// folder and in the output folder, and an output folder that a render made
// and left empty when its copy died. A copy that is running (a second copy
// starts when the first one is too busy to answer the single-instance
// probe) keeps all of its own; see base/sweep.h for when a leftover is
// abandoned.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tlv {

// "trabajo" in the data folder holds the jobs' work folders, each marked by
// its owner (base/owner.h), and ".marca" with one folder of kept watermark
// animations per running copy, named by its owner tag: a copy reads only the
// animations it drew itself, so a new build never reads an older one's.
inline constexpr std::string_view kWorkRootName = "trabajo";
inline constexpr std::string_view kKeptWatermarksName = ".marca";

// Notes in a render job's work folder the output folder it writes into and
// whether the job made it, before the job makes it: a start then removes
// that folder when its job's copy died and it stayed empty, and leaves it
// alone while a running copy's job writes into it.
void work_folder_note_output(const std::filesystem::path& work,
                             const std::filesystem::path& folder, bool made);

struct LeftoversSwept {
  std::size_t temporaries = 0;  // files
  std::size_t folders = 0;      // entries under "trabajo" and empty output folders
};
LeftoversSwept leftovers_sweep(const std::filesystem::path& data,
                               const std::filesystem::path& output);

}  // namespace tlv
