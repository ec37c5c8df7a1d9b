/*
 * Seals and opens bytes through the system's data protection calls. Both directions refuse input
 * whose size does not fit a DWORD, pass the caller's bytes without copying them first, and hand
 * the system's output buffer to take_blob, which turns it into a string and releases it.
 */
#include <windows.h>
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

#include <limits>

#include "os/protect.h"

namespace tlv::os {

namespace {

std::string take_blob(DATA_BLOB& blob) {
  if (blob.pbData == nullptr) return {};
  std::string out(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  // After unprotect this buffer holds the plain bytes, so it is wiped before it goes back to the
  // heap.
  SecureZeroMemory(blob.pbData, blob.cbData);
  LocalFree(blob.pbData);
  return out;
}

}  // namespace

Result<std::string> protect(std::string_view plain) {
  if (plain.size() > std::numeric_limits<DWORD>::max()) return fail("dato demasiado grande");
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB out{};
  // Success without a buffer counts as a failure here, whereas unprotect turns it into the empty
  // text.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out) ||
      out.pbData == nullptr) {
    return fail("no se pudo proteger el dato");
  }
  return take_blob(out);
}

Result<std::string> unprotect(std::string_view sealed) {
  if (sealed.empty()) return fail("dato protegido vacío");
  if (sealed.size() > std::numeric_limits<DWORD>::max()) return fail("dato demasiado grande");
  DATA_BLOB in{static_cast<DWORD>(sealed.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return fail("no se pudo recuperar el dato protegido");
  }
  return take_blob(out);
}

void set_protect_key_dir_for_tests(const std::filesystem::path&) {}

}  // namespace tlv::os
