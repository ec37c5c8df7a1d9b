#pragma once
// CRC-32 of zip and zlib: reflected polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF.
#include <cstdint>
#include <string_view>

namespace tlv::upd {

std::uint32_t crc32(std::string_view bytes);
// Continues a CRC over more bytes: crc32_update(crc32(a), b) == crc32(a + b).
std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes);

}  // namespace tlv::upd
