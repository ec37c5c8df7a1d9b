/*
 * Decides by text alone, without touching the disk, whether a name may be joined to a folder. The
 * character and ending rules come first, then the check for Windows device names.
 */
#include "common/file_name.h"

#include <array>

#include "common/ascii.h"

namespace tlv {

bool windows_device_name(std::string_view name) {
  // Everything from the first dot on is ignored, so "nul .tar.gz" is reduced to "nul".
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kNames) {
    if (ascii_iequals(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view head = stem.substr(0, 3);
  if (!ascii_iequals(head, "COM") && !ascii_iequals(head, "LPT")) return false;
  const std::string_view tail = stem.substr(3);
  if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";  // superscript 1 2 3
}

bool name_stays_in_folder(std::string_view name) {
  // Refuses two dots anywhere, so "a..b" fails too.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  if (name == "." || name.back() == '.' || name.back() == ' ') return false;
  for (const char ch : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == '/' || ch == '\\' || ch == ':') return false;
  }
  return !windows_device_name(name);
}

}  // namespace tlv
