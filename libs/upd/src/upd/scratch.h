#pragma once
// Scratch names beside a target, for writes that land whole. The update
// library sits below the program's base, so it keeps these few lines itself.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tlv::upd {

// "." + 16 lower-case hex characters from the secure random source + ".tmp":
// every writer gets a name of its own.
std::string scratch_suffix();

// Writes bytes whole: a scratch file in the target's folder (parents created),
// flushed, then renamed over the target.
[[nodiscard]] Status write_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tlv::upd
