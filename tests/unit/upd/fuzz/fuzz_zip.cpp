// Fuzz entry: the package reader and the DEFLATE decoder on arbitrary bytes.
// Built for libFuzzer with TLV_FUZZ_UPD; every normal build replays the
// committed corpus through this same function.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "upd/inflate.h"
#include "upd/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tlv::upd;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::uint64_t kLimit = 1 << 16;
  if (auto entries = zip_directory(bytes)) {
    (void)zip_plan(*entries, "Tolvana/");
    for (std::size_t i = 0; i < entries->size() && i < 32; ++i) {
      ZipEntry entry = (*entries)[i];
      // Declared sizes up to 4 GiB would only make each run slow.
      if (entry.uncompressed_size > kLimit) entry.uncompressed_size = kLimit;
      auto out = zip_entry_data(bytes, entry);
      if (out && entry.method == 8 && out->size() > entry.uncompressed_size) std::abort();
    }
  }
  auto out = inflate(bytes, kLimit);
  if (out && out->size() > kLimit) std::abort();
  return 0;
}
