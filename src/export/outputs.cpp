// Covers, texts files and the exported-videos log.
#include "export/outputs.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "clips/clips.h"
#include "export/export.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"

namespace tlv::exportjob {
namespace {

// Limits the entries returned, not the lines read from the log.
constexpr std::size_t kListLimit = 200;

// A missing network or member gives an empty string, so callers can append the result without
// checking.
std::string member_text(const Json& texts, std::string_view network, const char* member) {
  const Json* entry = clips::json_member(texts, network);
  if (entry == nullptr) return {};
  const std::string* text = clips::json_text(clips::json_member(*entry, member));
  return text != nullptr ? *text : std::string();
}

// Expects bare line feeds: a carriage return goes before each one, whatever precedes it.
std::string crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

// The cover is optional: without ffmpeg nothing is tried, and a failed grab is reported to
// output_made but not to the caller.
void cover_frame(const std::filesystem::path& video, double seconds,
                 const std::filesystem::path& picture) {
  if (!ffmpeg::ffmpeg_path()) return;
  ffmpeg::FrameGrab grab;
  grab.video = video;
  grab.seconds = seconds;
  grab.quality = 2;
  (void)output_made(picture, [&](const std::filesystem::path& target) -> Status {
    if (!ffmpeg::frame_grab_file(grab, target, ffmpeg::kFrameGrabLimit, {})) {
      return fail("sin portada");
    }
    return {};
  });
}

// Starts with the UTF-8 byte order mark, which lets Windows editors recognise the accents. Only
// networks of the requested format get a section, and one without texts still gets its headings.
std::string export_texts_bytes(const Json& texts, std::string_view format) {
  std::string out = "\xEF\xBB\xBF";
  for (const clips::PublishDestination& row : clips::publish_destinations()) {
    if (row.formato != format) continue;
    out += "===== " + std::string(row.nombre) + " =====\r\n";
    out += "Subir en: " + std::string(row.subir) + "\r\n";
    out += "Título: " + member_text(texts, row.clave, "titulo") + "\r\n\r\n";
    out += crlf(member_text(texts, row.clave, "descripcion")) + "\r\n\r\n";
  }
  return out;
}

void export_texts_write(const std::filesystem::path& path, const Json& texts,
                        std::string_view format) {
  const std::string bytes = export_texts_bytes(texts, format);
  // Binary mode keeps the line ends as built; text mode on Windows would add a second carriage
  // return.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path export_log_path() { return output_folder() / "exportados.jsonl"; }

void export_log_append(const Json& record) {
  const std::filesystem::path path = export_log_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // One record per line is what exported_list relies on when it splits the log at line feeds.
  const std::string line = json_compact(record) + "\n";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Reads the log oldest first and returns the newest first. An unreadable log, or one that is not
// valid UTF-8, gives an empty array.
Json exported_list() {
  Json list = Json::array();
  auto bytes = read_file_bytes(export_log_path());
  if (!bytes || !is_valid_utf8(*bytes)) return list;
  std::string_view text = *bytes;
  std::vector<Json> kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed still counts: for "a\nb" the first pass sets next to 2, the
    // second to 3, the text's size, which ends the loop.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = next;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::optional<Json> value = json_parse(line);
    // A blank or damaged line is skipped alone, so the other records still show.
    if (!value || !value->is_object()) continue;
    const std::string* archivo = clips::json_text(clips::json_member(*value, "archivo"));
    if (archivo == nullptr) continue;
    std::error_code ec;
    // Videos since deleted or moved drop out of the list, though their lines stay in the log. A
    // failed check counts as not there.
    if (!std::filesystem::is_regular_file(path_from_utf8(*archivo), ec)) continue;
    kept.push_back(std::move(*value));
  }
  // Walking backwards after the filtering keeps the newest 200 videos that still exist; missing
  // ones take no place.
  for (auto it = kept.rbegin(); it != kept.rend() && list.size() < kListLimit; ++it) {
    list.push_back(std::move(*it));
  }
  return list;
}

// Rounds to tenths: 12.34 gives 12.3 and 12.36 gives 12.4.
Json export_seconds(double seconds) {
  const double rounded = std::round(seconds * 10.0) / 10.0;
  // JSON has no infinity or NaN, so these become null.
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}

}  // namespace tlv::exportjob
