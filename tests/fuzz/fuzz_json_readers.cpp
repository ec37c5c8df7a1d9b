// The JSON parser and the readers that take parsed outside bytes as they
// come: a POST body of the settings save and the open action, and ffprobe's
// report.
#include "ffmpeg/ffmpeg.h"
#include "fuzz_support.h"
#include "handlers/handlers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tlv;
  const std::string_view text = fuzz::bytes_of(data, size);
  (void)ffmpeg::probe_from_json(text);
  const std::optional<Json> value = json_parse(text);
  if (!value) return 0;
  (void)json_compact(*value);
  fuzz::program_root();
  (void)handlers::settings_save(*value);
  const handlers::OpenSystem nothing{
      [](const std::string&) { return false; }, [](const std::string&) { return false; },
      [](const std::filesystem::path&, const std::vector<std::string>&,
         const std::filesystem::path&) { return false; }};
  (void)handlers::open_action(*value, nothing);
  return 0;
}
