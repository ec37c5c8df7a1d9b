#pragma once
// What kept a file or folder from being written, told by the system's error
// code: never by its words, which follow the system's language.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tlv::os {

// `busy`: another program holds the file open or locked (on Windows a
// virus scanner or an indexer, for a moment).
enum class WriteFault { other, exists, missing, read_only, denied, no_room, name_too_long, busy };

// The fault of an error code that a file operation gave: std::filesystem's,
// or the system's own.
WriteFault write_fault(const std::error_code& code);

struct WriteFailure {
  std::string text;  // the system's own words
  WriteFault fault = WriteFault::other;
};

// Creates an empty file at `path`, which must not exist yet (an existing
// entry is never opened). Absent on success.
std::optional<WriteFailure> file_create_empty(const std::filesystem::path& path);

}  // namespace tlv::os
