#pragma once
// Raw DEFLATE decoding (RFC 1951), no zlib or gzip wrapping.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tlv::upd {

// Decodes `compressed` into at most `size_limit` bytes: a stream that would
// produce more is refused rather than trusted. Damaged streams give one of
// the "Error -3 while decompressing data: ..." texts; input after the final
// block is ignored.
Result<std::string> inflate(std::string_view compressed, std::uint64_t size_limit);

}  // namespace tlv::upd
