#pragma once
// The name the system itself gives a file or folder that exists: every
// spelling that reaches it (links and junctions, another case of its
// letters where names ignore case, short 8.3 names) gives the one name.
#include <filesystem>
#include <optional>

namespace tlv::os {

// An absolute path as the system stores it: links resolved and, on Windows,
// each part in the case it was made with and the drive as a letter where it
// has one. None when `path` does not exist or cannot be opened.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path);

// The same for a path that need not exist yet: its deepest part that exists
// as final_path names it, the parts not made yet after it as written ("."
// and ".." taken out first). A path of which nothing exists comes back
// absolute and without "." and "..".
std::filesystem::path final_path_partial(const std::filesystem::path& path);

}  // namespace tlv::os
