/*
 * Lets realpath resolve the path into a stack buffer; any failure gives an empty result.
 */
#include <climits>
#include <cstdlib>

#include "os/final_path.h"

namespace tlv::os {

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::filesystem::path(resolved);
}

}  // namespace tlv::os
