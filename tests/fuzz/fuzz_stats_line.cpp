// The recorder's statistics file "estadisticas.jsonl", one JSON line each.
#include "clips/clips.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tlv;
  const clips::ClipStats stats = clips::clip_stats_parse(fuzz::bytes_of(data, size));
  for (const auto& [clip, lines] : stats.por_clip) (void)clips::clip_stats_kills(lines);
  return 0;
}
