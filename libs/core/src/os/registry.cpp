/*
 * Builds the App Paths key and cleans the raw value read from it.
 */
#include "os/registry.h"

#include "os/utf16.h"

namespace tlv::os {

std::string app_paths_key(std::string_view exe_name) {
  return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + std::string(exe_name);
}

std::string app_path_from_units(std::u16string_view units) {
  const std::size_t nul = units.find(u'\0');
  if (nul == std::u16string_view::npos) return {};
  std::string text = utf8_from_utf16(units.substr(0, nul));
  // Only quotes at the ends go: for "C:\a.exe" in quotes, first is 1 and last is 8, which keeps 8
  // characters.
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

}  // namespace tlv::os
