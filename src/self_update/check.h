#pragma once
// The update check's pieces, exposed for tests: the manifest's text and
// signature readers and the verification key.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace tlv::self_update {

// Hexadecimal text to bytes; blanks (space, tab, line feed, form feed,
// carriage return) between pairs are skipped.
Result<std::string> fromhex(std::string_view text);
// Exactly 32 bytes from hexadecimal text with blanks around; else absent.
std::optional<std::string> sha256_hex_parse(std::string_view text);

// The Ed25519 key the manifest must be signed with: the one built into the
// program; in development builds without one, "clave_actualizaciones.pub"
// in the install folder or in its "kalto" folder. Absent when none is usable.
std::optional<std::string> update_public_key(const std::filesystem::path& install_folder);
// The built-in key text (empty in builds made without one).
std::string_view builtin_public_key();

// Where the manifest is fetched from: KALTO_UPDATE_URL when set and not
// empty, else the suite's update site.
std::string manifest_address();

// Absent for valid UTF-8; else the decoder's description of the first bad
// sequence.
std::optional<std::string> utf8_error(std::string_view bytes);
// One JSON value with only blanks after it; nesting deeper than
// kMaxManifestDepth is refused before any value is built.
inline constexpr std::size_t kMaxManifestDepth = 512;
Result<Json> manifest_parse(std::string_view text);

// The manifest bytes read at most; the rest of a longer body is never read.
inline constexpr std::size_t kMaxManifestBytes = 200'000;

}  // namespace tlv::self_update
