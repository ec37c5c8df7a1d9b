#pragma once
// Bytes as UTF-8 text: every invalid sequence becomes U+FFFD.
#include <string>
#include <string_view>

namespace tlv::core {

std::string utf8_lossy(std::string_view bytes);

}  // namespace tlv::core
