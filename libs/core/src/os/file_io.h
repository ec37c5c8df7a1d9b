#pragma once
// The few file operations whose guarantees the standard library cannot give:
// a write that lands in one call, a new file flushed to the disk with chosen
// access, and a rename that replaces its target.
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tlv::os {

// The whole file. Opened so that others may still write, rename over or
// delete it meanwhile (on Windows a plain open would make a concurrent
// rename over the file fail).
Result<std::string> file_read_all(const std::filesystem::path& path);

// Appends `bytes` with one write to a file opened for appending (created when
// missing; others may read, write and delete it meanwhile).
bool file_append(const std::filesystem::path& path, std::string_view bytes);

// Creates `path`, which must not exist yet, writes `bytes`, flushes them to
// the disk and closes it; on POSIX `owner_only` gives mode 0600. A partly
// written file is removed.
Status file_create_new(const std::filesystem::path& path, std::string_view bytes, bool owner_only);

// Renames `from` over `to`, replacing it. With `wait_if_busy`, a target that
// another program holds open for a moment on Windows (a virus scanner, an
// indexer) is retried for up to half a second.
Status file_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                    bool wait_if_busy = true);

}  // namespace tlv::os
