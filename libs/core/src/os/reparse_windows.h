#pragma once
// Reparse points that are links, for the Windows backends.
#include <windows.h>

#include <filesystem>
#include <optional>

namespace tlv::os {

// The tag of an entry marked as a reparse point: a symbolic link and a
// junction are links. Zero is a mark without a kind, which wine gives its
// host's folder links.
bool reparse_tag_is_link(DWORD tag);

// Where the symbolic link or junction at `path` leads, as stored in it (a
// relative target is relative to the link's folder). None when `path` is no
// such link or cannot be read.
std::optional<std::filesystem::path> reparse_link_target(const std::filesystem::path& path);

}  // namespace tlv::os
