#pragma once
// The platform layer's one UTF-8 decoder: bytes as text, where every invalid
// sequence (its maximal subpart, as decoders commonly do) becomes U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace tlv::core {

// The code point at `pos`, advancing `pos` past it; a broken sequence gives
// U+FFFD and advances past the lead byte and the continuation bytes that were
// valid so far. `pos` must be below text.size().
char32_t utf8_decode(std::string_view text, std::size_t& pos);
void utf8_append(std::string& out, char32_t cp);

std::string utf8_lossy(std::string_view bytes);

}  // namespace tlv::core
