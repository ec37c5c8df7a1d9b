#pragma once
// The few file operations whose guarantees the standard library cannot give:
// a write that lands in one call, a new file flushed to the disk with chosen
// access, and a rename that replaces its target.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string_view>

#include <optional>

#include "common/result.h"
#include "os/file_fault.h"

namespace tlv::os {

// The whole file. Opened so that others may still write, rename over or
// delete it meanwhile (on Windows a plain open would make a concurrent
// rename over the file fail). Reading stops after `limit` bytes, so a file
// larger than its reader wants is never held whole.
Result<std::string> file_read_all(const std::filesystem::path& path,
                                  std::size_t limit = std::numeric_limits<std::size_t>::max());

// Appends `bytes` with one write to a file opened for appending (created when
// missing; others may read, write and delete it meanwhile).
bool file_append(const std::filesystem::path& path, std::string_view bytes);
// The same, but `bytes` start on a line of their own: when the file does not
// end in "\n" (an earlier write was torn), a "\n" goes first, in the same
// write and the same opening of the file. A write that fails part way (a
// full disk) is cut off again, so the file keeps its length from before.
bool file_append_line(const std::filesystem::path& path, std::string_view bytes);

// Creates `path`, which must not exist yet, writes `bytes`, flushes them to
// the disk and closes it; on POSIX `owner_only` gives mode 0600. A partly
// written file is removed. Absent on success; else what failed, in the
// system's words, with its fault kind.
std::optional<WriteFailure> file_create_new_or_fault(const std::filesystem::path& path,
                                                     std::string_view bytes, bool owner_only);

// Renames `from` over `to`, replacing it. With `wait_if_busy`, a target that
// another program holds open for a moment on Windows (a virus scanner, an
// indexer) is retried for up to half a second. Absent on success.
std::optional<WriteFailure> file_replace_or_fault(const std::filesystem::path& from,
                                                  const std::filesystem::path& to,
                                                  bool wait_if_busy = true);

// The same two, for callers that need only the text.
inline Status file_create_new(const std::filesystem::path& path, std::string_view bytes,
                              bool owner_only) {
  if (auto failure = file_create_new_or_fault(path, bytes, owner_only)) {
    return fail(std::move(failure->text));
  }
  return {};
}
inline Status file_replace(const std::filesystem::path& from, const std::filesystem::path& to,
                           bool wait_if_busy = true) {
  if (auto failure = file_replace_or_fault(from, to, wait_if_busy)) {
    return fail(std::move(failure->text));
  }
  return {};
}

}  // namespace tlv::os
