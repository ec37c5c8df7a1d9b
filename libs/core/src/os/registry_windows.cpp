/*
 * Reads registry strings through one fixed-size buffer and turns them into UTF-8. read_units makes
 * the system call for both readers; registry_read_string cuts the result at the first NUL itself,
 * while app_path_from_registry leaves the cut and the quotes to app_path_from_units. The test
 * helpers work only under HKEY_CURRENT_USER.
 */
#include <windows.h>

#include "os/registry.h"
#include "os/utf16.h"

namespace tlv::os {

namespace {

constexpr DWORD kUnits = 1024;

HKEY root_key(RegistryRoot root) {
  return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The value whole, as the buffer holds it; absent on any failure.
std::optional<std::u16string> read_units(RegistryRoot root, std::string_view key,
                                         std::string_view name) {
  const std::wstring k = wide_from_utf8(key);
  const std::wstring n = wide_from_utf8(name);
  std::u16string buffer(kUnits, u'\0');
  // The call counts bytes, not units: 1024 * 2 = 2048. The terminating NUL takes a place too, so
  // the longest text that fits has 1023 units.
  DWORD bytes = kUnits * sizeof(char16_t);
  const LSTATUS r = RegGetValueW(root_key(root), k.c_str(), name.empty() ? nullptr : n.c_str(),
                                 RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
  if (r != ERROR_SUCCESS) return std::nullopt;
  // Still all 1024 units, with whatever follows the text, so the caller has to cut it.
  return buffer;
}

}  // namespace

std::optional<std::string> registry_read_string(RegistryRoot root, std::string_view key,
                                                std::string_view name) {
  auto units = read_units(root, key, name);
  if (!units) return std::nullopt;
  const std::size_t nul = units->find(u'\0');
  return utf8_from_utf16(std::u16string_view(*units).substr(0, nul));
}

std::optional<std::string> app_path_from_registry(RegistryRoot root, std::string_view exe_name) {
  auto units = read_units(root, app_paths_key(exe_name), {});
  if (!units) return std::nullopt;
  return app_path_from_units(*units);
}

Status registry_write_string_for_tests(std::string_view key, std::string_view name,
                                       std::string_view value) {
  const std::wstring k = wide_from_utf8(key);
  const std::wstring n = wide_from_utf8(name);
  const std::wstring v = wide_from_utf8(value);
  // The size is in bytes and includes the terminating NUL: "ab" gives (2 + 1) * 2 = 6.
  const LSTATUS r =
      RegSetKeyValueW(HKEY_CURRENT_USER, k.c_str(), name.empty() ? nullptr : n.c_str(), REG_SZ,
                      v.c_str(), static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  if (r != ERROR_SUCCESS) return fail("no se pudo escribir en el registro");
  return {};
}

Status registry_delete_tree_for_tests(std::string_view key) {
  const std::wstring k = wide_from_utf8(key);
  const LSTATUS r = RegDeleteTreeW(HKEY_CURRENT_USER, k.c_str());
  // A key that is already gone counts as deleted, so cleaning up twice succeeds.
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return fail("no se pudo borrar la clave");
  return {};
}

}  // namespace tlv::os
