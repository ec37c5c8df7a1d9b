// The one platform call the fuzzed sources reach (temporary names), made
// deterministic for the fuzz build, which links no platform layer.
#include <cstddef>

#include "os/system.h"

namespace tlv::core {

void secure_random(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i * 131 + 7);
}

}  // namespace tlv::core
