#pragma once
// File and JSON-file helpers. State files are written whole under a unique
// temporary name in the target's folder, then renamed over the target.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "os/utf16.h"

namespace tlv {

// UTF-8 text <-> path, the same on both targets (never the ANSI code page).
// The platform layer owns the conversion; every module names it from here.
using os::path_from_utf8;
using os::path_to_utf8;

Result<std::string> read_file_bytes(const std::filesystem::path& path);
// Writes bytes whole: unique temporary name in the target's folder, flushed
// to the disk, renamed over the target; parents created. `owner_only` makes
// the file readable by its owner only (POSIX mode 0600).
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         bool owner_only = false);

// JSON indented by two blanks, written atomically; parents created.
Status json_write_atomic(const std::filesystem::path& path, const Json& value);
// One JSON value with only blanks around it; absent on any fault.
std::optional<Json> json_read_file(const std::filesystem::path& path);
std::optional<Json> json_file_value(const std::filesystem::path& path);

}  // namespace tlv
