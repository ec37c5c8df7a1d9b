#pragma once
// What stands at a path, told without following a link there: the standard
// library's answer follows links on Windows builds made with MinGW.
#include <filesystem>

namespace tlv::os {

// `link`: a symbolic link, or on Windows a junction (a folder's mount
// point); other reparse points (files kept in the cloud, deduplicated
// files) are the file or folder they stand for. `other`: a device, a pipe, or
// an entry whose kind cannot be read.
// `missing`: nothing stands there, nor could (a name too long for the system).
enum class EntryKind { missing, file, folder, link, other };

// The kind of the entry at `path` itself; a link is not followed.
EntryKind entry_kind(const std::filesystem::path& path);

// The kind of what `path` leads to, links followed; `missing` for a link
// that leads nowhere.
EntryKind entry_kind_followed(const std::filesystem::path& path);

}  // namespace tlv::os
