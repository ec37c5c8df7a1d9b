#pragma once
// The update package: a zip archive read whole into memory, its central
// directory, the plan of what to extract, and the extraction itself.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tlv::upd {

// One central directory entry; sizes, CRC, method and flags always come from
// here, never from the local header.
struct ZipEntry {
  std::string name;  // UTF-8, cut at a zero byte, backslashes made slashes
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_offset = 0;  // archive offset already added
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
};

// One file to write: the entry's index and its path below the destination,
// components joined by "/".
struct PlanItem {
  std::size_t entry = 0;
  std::string path;
};

// Every entry of the central directory, each checked to lie in the archive.
Result<std::vector<ZipEntry>> zip_directory(std::string_view archive);

// The files under `top_folder` (e.g. "Tolvana/") to extract, in directory
// order, leaving out folder entries and the kept folders "data" and "tools".
// One unsafe name refuses the whole package.
Result<std::vector<PlanItem>> zip_plan(const std::vector<ZipEntry>& entries,
                                       std::string_view top_folder);

// The entry's bytes, stored or inflated (never beyond the declared size),
// checked against its CRC-32.
Result<std::string> zip_entry_data(std::string_view archive, const ZipEntry& entry);

// Bytes 0x80..0xFF as the upper half of code page 437, the rest unchanged.
std::string cp437_name(std::string_view bytes);
std::string name_slashes(std::string_view name);

// Checks the package at `zip_path` and puts the contents of its top folder
// (named after the executable) into `destination`, which is replaced whole.
// Answers the number of files written. On any failure the destination is
// left as it was.
Result<std::size_t> package_extract(const std::filesystem::path& zip_path,
                                    const std::filesystem::path& destination);

}  // namespace tlv::upd
