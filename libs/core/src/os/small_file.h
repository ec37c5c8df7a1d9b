#pragma once
// Reading the small text files of /proc and the user's configuration, used by
// the POSIX backends only.
#include <filesystem>
#include <optional>
#include <string>

namespace tlv::os {

// The whole file, or nothing when it cannot be read. A process that ends
// meanwhile makes its /proc files fail to read, which the stream library
// reports by throwing; that is caught here so callers (the window watcher
// among them) live on.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

}  // namespace tlv::os
