#pragma once
// Where a chain of links ends, so that a write through a link changes the
// file it leads to instead of putting a plain file in the link's place.
#include <filesystem>

namespace tlv::os {

// `path` itself when no link stands there; else the entry at the end of its
// symbolic links (and, on Windows, junctions), which need not exist yet. A
// chain longer than the system would follow ends where it was cut.
std::filesystem::path link_end(const std::filesystem::path& path);

}  // namespace tlv::os
