#pragma once
// SHA-256 compression with the processor's SHA instructions, when it has them.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tlv::upd {

// Compresses `blocks` 64-byte blocks into `h` and answers true, or answers
// false without touching anything when the processor lacks the instructions.
bool sha256_blocks_accelerated(std::array<std::uint32_t, 8>& h, const std::uint8_t* data,
                               std::size_t blocks);

}  // namespace tlv::upd
