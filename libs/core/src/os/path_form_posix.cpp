/*
 * Answers from the standard path class and returns each path unchanged.
 */
#include "os/path_form.h"

namespace tlv::os {

bool path_is_absolute(const std::filesystem::path& path) { return path.is_absolute(); }

std::filesystem::path path_long_form(const std::filesystem::path& path) { return path; }

}  // namespace tlv::os
