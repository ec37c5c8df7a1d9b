#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/files.h"
#include "base/folders.h"
#include "base/leftovers.h"
#include "base/owner.h"
#include "common/utf8.h"
#include "exporting/exporting.h"
#include "ffmpeg/graph.h"
#include "upd/sha.h"

namespace tlv::exporting {
namespace fs = std::filesystem;

fs::path watermark_kept_path(const fs::path& work_folder, ffmpeg::ExportShape shape) {
  // Named by what the animation is drawn from: the shape's size and the
  // work folder's font, emblem and text. Kept in this copy's own folder,
  // which a start removes once the copy has ended, so a new build never
  // reads what an older one drew.
  upd::Sha256State digest;
  upd::sha256_update(digest, shape == ffmpeg::ExportShape::horizontal ? "h" : "v");
  for (const char* name : {"font.ttf", "marca.png", "marca.txt"}) {
    auto bytes = read_file_bytes(work_folder / name);
    if (!bytes) return {};
    upd::sha256_update(digest, std::to_string(bytes->size()) + ":");
    upd::sha256_update(digest, *bytes);
  }
  const std::string name = upd::hex_text(upd::sha256_finish(digest)).substr(0, 32) + ".nut";
  return data_dir() / path_from_utf8(std::string(kWorkRootName)) /
         path_from_utf8(std::string(kKeptWatermarksName)) /
         path_from_utf8(owner_tag(this_copy())) / path_from_utf8(name);
}

bool watermark_file_usable(const fs::path& kept, ExportShape shape) {
  // NUT's file identification, then at least the 84 canvases.
  static constexpr std::string_view kNutId("nut/multimedia container\0", 25);
  std::error_code ec;
  if (!fs::is_regular_file(kept, ec)) return false;
  const std::uintmax_t size = fs::file_size(kept, ec);
  if (ec || size < ffmpeg::watermark_file_least_bytes(shape)) return false;
  std::string head(kNutId.size(), '\0');
  std::ifstream in(kept, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  return in.gcount() == static_cast<std::streamsize>(head.size()) && head == kNutId;
}

bool watermark_file_failed(const fs::path& work_folder, const ExportOptions& options) {
  if (options.watermark_from.empty()) return false;
  if (!watermark_file_usable(options.watermark_from, options.shape)) return true;
  // ffmpeg's error lines start with the path of an input it cannot open or
  // read, or with the name of its NUT reader (no other input of a render is
  // NUT); the list of inputs names the path too, after "from '".
  auto log = read_file_bytes(work_folder / "ffmpeg.log");
  if (!log) return false;
  const std::string named = path_to_utf8(options.watermark_from) + ": ";
  std::string_view rest = *log;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with(named) || line.starts_with("[nut @")) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

void watermark_file_choose(const fs::path& kept, const fs::path& work_folder,
                           const fs::path& output, ExportOptions& options) {
  options.watermark_from.clear();
  options.watermark_to.clear();
  if (!options.watermark_on || kept.empty()) return;
  std::error_code ec;
  if (watermark_file_usable(kept, options.shape)) {
    options.watermark_from = kept;
  } else {
    // A damaged or cut animation is drawn again, and the new one kept.
    fs::remove(kept, ec);
    // One name per output: the parts of a montage share a work folder.
    options.watermark_to = work_folder / (output.filename().replace_extension(".marca.nut"));
  }
}

void watermark_file_keep(const fs::path& kept, const ExportOptions& options) {
  if (options.watermark_to.empty()) return;
  std::error_code ec;
  // Fewer than its 84 canvases would stop the next renders' animation short.
  const std::uintmax_t size = fs::file_size(options.watermark_to, ec);
  if (ec || size < ffmpeg::watermark_file_least_bytes(options.shape)) {
    fs::remove(options.watermark_to, ec);
    return;
  }
  if (!kept.empty() && !fs::exists(kept, ec)) {
    // The file is whole (its ffmpeg has ended), and a rename is atomic: a
    // render that reads the kept file never sees half of it.
    fs::create_directories(kept.parent_path(), ec);
    fs::rename(options.watermark_to, kept, ec);
  }
  fs::remove(options.watermark_to, ec);
}

}  // namespace tlv::exporting
