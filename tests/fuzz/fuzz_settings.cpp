// The settings reader: the ini parser on any text, and "tolvana.ini" read
// from the disk, where a line that is not UTF-8 is read as Windows-1252.
#include "base/settings.h"
#include "base/unicode.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tlv;
  const std::string_view text = fuzz::bytes_of(data, size);
  (void)ini_parse(text);
  (void)ini_parse(text, "ia");
  if (!utf8_valid(unicode::from_windows1252(text))) __builtin_trap();

  fuzz::program_root();
  (void)write_file_atomic(settings_path(), text);
  const Settings settings = settings_load();
  (void)setting_get(settings, "general", "firma");
  (void)setting_f64(settings, "video", "velocidad_lenta", 0.35);
  (void)setting_set("video", "suavizado", "si");
  return 0;
}
