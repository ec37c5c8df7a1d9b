#pragma once
// Data protection for the current user: bytes that only this user, on this
// machine, can turn back into the original. Windows uses the system's data
// protection service (never a prompt). Elsewhere a per-user key file,
// readable by its owner only and kept outside the program's data folder,
// seals the bytes with authenticated encryption. There is no plaintext
// fallback: a failure is an error, and so is any changed byte.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tlv::os {

Result<std::string> protect(std::string_view plain);
Result<std::string> unprotect(std::string_view sealed);

// Test seam for the key-file stand-in: keep the key in `folder` instead of
// the user's configuration folder (no effect on Windows). An empty path
// goes back to the default.
void set_protect_key_dir_for_tests(const std::filesystem::path& folder);

}  // namespace tlv::os
