#pragma once
// Reading the Windows registry (the program only reads it): the browsers'
// App Paths entries. Off Windows every read answers absent.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tlv::os {

enum class RegistryRoot { LocalMachine, CurrentUser };

// A REG_SZ value of `key` (the default value when `name` is empty), read
// into a buffer of 1,024 UTF-16 units and decoded; absent when the key or
// value is missing, of another type or larger than the buffer.
std::optional<std::string> registry_read_string(RegistryRoot root, std::string_view key,
                                                std::string_view name = {});

// The path registered for an executable name under App Paths, with every
// leading and trailing double quote removed (the empty text stays a
// candidate); absent when nothing is registered.
std::optional<std::string> app_path_from_registry(RegistryRoot root, std::string_view exe_name);

// Portable pieces: the key of an executable under App Paths, and the
// cleaning of a value read whole from its buffer (text up to the first NUL
// unit, none at all gives the empty text).
std::string app_paths_key(std::string_view exe_name);
std::string app_path_from_units(std::u16string_view units);

// Test seams (the program itself never writes the registry): a REG_SZ value
// under HKEY_CURRENT_USER, and removal of a key with everything below it.
Status registry_write_string_for_tests(std::string_view key, std::string_view name,
                                       std::string_view value);
Status registry_delete_tree_for_tests(std::string_view key);

}  // namespace tlv::os
