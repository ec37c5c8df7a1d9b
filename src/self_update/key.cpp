// The verification key of the update manifests. The key is fixed when the
// program is built; the key files serve development and test builds only, and
// a release build (which must carry a valid key) never reads them: a file
// beside the program, like a setting, must not be able to move the trust root.
#include "base/files.h"
#include "base/unicode.h"
#include "self_update/check.h"

#ifndef TLV_UPDATE_PUBLIC_KEY_HEX
#define TLV_UPDATE_PUBLIC_KEY_HEX ""
#endif

namespace tlv::self_update {

namespace {

constexpr std::string_view kBuiltinKey = TLV_UPDATE_PUBLIC_KEY_HEX "\n";
constexpr std::string_view kKeyFileName = "clave_actualizaciones.pub";

}  // namespace

std::string_view builtin_public_key() { return kBuiltinKey; }

std::optional<std::string> update_public_key(const std::filesystem::path& install_folder) {
  if (auto key = sha256_hex_parse(kBuiltinKey)) return key;
#ifndef TLV_UPDATE_NO_KEY_FILE
  for (const auto& path : {install_folder / std::string(kKeyFileName),
                           install_folder / "kalto" / std::string(kKeyFileName)}) {
    auto bytes = read_file_bytes(path, kCapRecord);
    if (!bytes) continue;
    if (auto key = sha256_hex_parse(*bytes)) return key;
  }
#endif
  return std::nullopt;
}

}  // namespace tlv::self_update
