// Fuzz entry: canonical JSON of whatever the program's JSON reader accepts.
// The canonical text must read back to a value with the very same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.h"
#include "upd/canonical_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tlv::json_parse(text);
  if (!value) return 0;
  std::string canonical;
  tlv::upd::canonical_json(*value, canonical);
  auto again = tlv::json_parse(canonical);
  if (!again) std::abort();
  std::string twice;
  tlv::upd::canonical_json(*again, twice);
  if (twice != canonical) std::abort();
  return 0;
}
