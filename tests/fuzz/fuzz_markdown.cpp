// The manual's Markdown subset: a whole text and one inline text.
#include "fuzz_support.h"
#include "manual/manual.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tlv;
  const std::string_view text = fuzz::bytes_of(data, size);
  (void)manual::manual_convert(text);
  (void)manual::manual_inline(text);
  (void)manual::html_escape(text);
  return 0;
}
