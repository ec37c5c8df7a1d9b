/*
 * Answers for systems without a registry: both reads look like a missing value, so callers need no
 * special case, while the test helpers return an error.
 */
#include "os/registry.h"

namespace tlv::os {

std::optional<std::string> registry_read_string(RegistryRoot, std::string_view, std::string_view) {
  return std::nullopt;
}

std::optional<std::string> app_path_from_registry(RegistryRoot, std::string_view) {
  return std::nullopt;
}

Status registry_write_string_for_tests(std::string_view, std::string_view, std::string_view) {
  return fail("no hay registro en este sistema");
}

Status registry_delete_tree_for_tests(std::string_view) {
  return fail("no hay registro en este sistema");
}

}  // namespace tlv::os
