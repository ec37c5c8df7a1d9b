#pragma once
// What the fuzz targets share: the entry point's signature, a temporary
// program folder made once per process (the program's folder is a seam),
// and the split of one input into a few parts.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "support/program_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tlv::fuzz {

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A program folder of its own under the temporary folder, with the data,
// clips and output folders inside it; made on the first call, removed when
// the process ends normally.
inline const std::filesystem::path& program_root() {
  static const test::ProgramFolder folder("tlv_fuzz_");
  return folder.path();
}

// The input cut at each byte 0x1E (the record separator) into `count` parts;
// missing parts are empty and the last one takes the rest.
inline std::vector<std::string_view> parts_of(std::string_view input, std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const std::size_t cut = input.find('\x1E');
    if (cut == std::string_view::npos) break;
    parts.push_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  parts.push_back(input);
  parts.resize(count);
  return parts;
}

}  // namespace tlv::fuzz
