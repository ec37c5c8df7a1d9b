// The files beside a recorder clip and what reads them: the sidecar, the
// analysis sidecar, the clip's statistics lines and the cached AI analysis
// (parts of the input cut at 0x1E, in that order), built into one clip
// record; and the archive action's rewrite of the sidecar.
#include "catalog/catalog.h"
#include "clips/clips.h"
#include "fuzz_support.h"
#include "handlers/handlers.h"

namespace {

constexpr std::string_view kId = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4";

void check_archived(std::string_view sidecar, bool on) {
  const std::optional<std::string> rewritten = tlv::handlers::sidecar_with_archived(sidecar, on);
  if (!rewritten) return;
  // The rewrite is still one JSON object, and it says what was asked.
  const std::optional<tlv::Json> value = tlv::json_parse(*rewritten);
  if (!value || !value->is_object()) __builtin_trap();
  const auto it = value->find("archivado");
  if (it == value->end() || *it != on) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tlv;
  const auto parts = fuzz::parts_of(fuzz::bytes_of(data, size), 4);
  const std::filesystem::path clips_root = fuzz::program_root() / "clips";
  static const std::filesystem::path video = [&] {
    const auto path = clips_root / "2026-12-04" / "Bajas" / "MRV_2026-12-04_20-15-03_baja.mp4";
    (void)write_file_atomic(path, std::string(64, '\0'));
    return path;
  }();
  const std::filesystem::path stem = video.parent_path() / "MRV_2026-12-04_20-15-03_baja";
  (void)write_file_atomic(std::filesystem::path(stem) += ".json", parts[0]);
  (void)write_file_atomic(std::filesystem::path(stem) += ".analisis.json", parts[1]);
  (void)write_file_atomic(clips::ai_cache_path(kId), parts[3]);
  const clips::ClipStats stats = clips::clip_stats_parse(parts[2]);

  if (auto record = clips::clip_record_load(clips_root, kId, stats)) {
    (void)clips::clip_entry_json(*record);
    (void)catalog::clip_network_texts(*record);
  }
  check_archived(parts[0], true);
  check_archived(parts[0], false);
  return 0;
}
