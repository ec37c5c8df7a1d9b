#include "os/text16.h"

#include "os/utf16.h"

namespace tlv::os::text16 {

std::u16string field_cut(std::string_view text, std::size_t units) {
  std::u16string wide = utf16_from_utf8(text);
  const std::size_t keep = units == 0 ? 0 : units - 1;
  if (wide.size() <= keep) return wide;
  std::size_t cut = keep;
  // Never leave the first half of a pair behind without its second half.
  if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] <= 0xDBFF) --cut;
  wide.resize(cut);
  return wide;
}

}  // namespace tlv::os::text16
