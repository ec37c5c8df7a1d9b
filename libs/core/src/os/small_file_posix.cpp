/*
 * Reads a whole file through stream iterators; a failed open, a bad stream or a standard exception
 * gives nullopt, while an empty file gives an empty string.
 */
#include <exception>
#include <fstream>
#include <iterator>

#include "os/small_file.h"

namespace tlv::os {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tlv::os
