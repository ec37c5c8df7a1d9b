// A clip's saved edit in "ediciones": the whole record and its music list.
#include "edit/edit.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tlv;
  const std::optional<Json> value = json_parse(fuzz::bytes_of(data, size));
  if (!value) return 0;
  (void)edit::edit_parse(*value);
  (void)edit::edit_music_parse(*value);
  return 0;
}
