// Covers, texts files and the exported-videos log.
#include "exporting/outputs.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "base/files.h"
#include "base/json_read.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "clips/clips.h"
#include "exporting/exporting.h"
#include "ffmpeg/bounded.h"
#include "ffmpeg/ffmpeg.h"
#include "os/file_io.h"

namespace tlv::exporting {
namespace {

constexpr std::size_t kListLimit = 200;

// The texts file: "===== name =====", "Subir en: ", "Título: ", a blank
// line, the description.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kHeadOpen = "===== ";
constexpr std::string_view kHeadClose = " =====";
constexpr std::string_view kUploadLabel = "Subir en: ";
constexpr std::string_view kTitleLabel = "Título: ";

std::string remove_all(std::string text, std::string_view what) {
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) text.erase(pos, what.size());
  return text;
}

// A title or description that the reader would not give back as it was
// written (one holding "===== ", a title with a line break, a CR, a byte
// order mark, a description with blanks at its ends, or a value that reads
// as an encoded one) is written as this mark and a JSON string on one line,
// with the blank after every "=====" and every byte order mark written as
// \u escapes; the reader undoes it. Every other value is written as it is,
// so files read as they always did.
constexpr std::string_view kEncodedMark = "json:";

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
  return text;
}

std::string encoded(std::string_view value) {
  std::string text = Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
  text = replace_all(std::move(text), "===== ", "=====\\u0020");
  text = replace_all(std::move(text), kBom, "\\ufeff");
  return std::string(kEncodedMark) + text;
}

std::string decoded(std::string value) {
  if (!value.starts_with(kEncodedMark)) return value;
  const std::optional<Json> parsed = json_parse(std::string_view(value).substr(kEncodedMark.size()));
  if (!parsed || !parsed->is_string()) return value;
  return parsed->get<std::string>();
}

std::string section_bytes(std::string_view nombre, std::string_view subir, std::string_view titulo,
                          std::string_view descripcion) {
  std::string out = std::string(kHeadOpen) + std::string(nombre) + std::string(kHeadClose) + "\r\n";
  out += std::string(kUploadLabel) + std::string(subir) + "\r\n";
  out += std::string(kTitleLabel) + std::string(titulo) + "\r\n\r\n";
  out += lf_to_crlf(descripcion) + "\r\n\r\n";
  return out;
}

// The value as the file holds it: itself when the reader gives it back so.
std::string written(const std::string& value, const char* member) {
  if (value.find(kHeadOpen) == std::string::npos) {
    const bool title = std::string_view(member) == "titulo";
    const std::string probe =
        section_bytes("x", "", title ? value : std::string(), title ? std::string() : value);
    const std::optional<Json> back = export_texts_section(probe, "x");
    if (back && json_member_or_null(*back, member) == value) return value;
  }
  return encoded(value);
}

std::string member_text(const Json& texts, std::string_view network, const char* member) {
  const Json* entry = json_member(texts, network);
  if (entry == nullptr) return {};
  const std::string* text = json_text(json_member(*entry, member));
  return text != nullptr ? *text : std::string();
}

}  // namespace

Status cover_frame(const std::filesystem::path& video, double seconds,
                   const std::filesystem::path& picture) {
  if (!ffmpeg::ffmpeg_path()) return fail(std::string(ffmpeg::kMissingFfmpeg));
  ffmpeg::FrameGrab grab;
  grab.video = video;
  grab.seconds = seconds;
  grab.quality = 2;
  grab.last_at_end = true;
  return output_made(picture, [&](const std::filesystem::path& target) {
    return ffmpeg::frame_grab_file(grab, target, ffmpeg::kFrameGrabLimit, {});
  });
}

std::string export_texts_bytes(const Json& texts, std::string_view format) {
  std::string out(kBom);
  for (const clips::PublishDestination& row : clips::publish_destinations()) {
    if (row.formato != format) continue;
    out += section_bytes(row.nombre, row.subir,
                         written(member_text(texts, row.clave, "titulo"), "titulo"),
                         written(member_text(texts, row.clave, "descripcion"), "descripcion"));
  }
  return out;
}

bool export_texts_write(const std::filesystem::path& path, const Json& texts,
                        std::string_view format) {
  // Whole or not at all: a write that fails (a full disk) leaves no empty
  // or cut file, only a log line; the texts reader then offers its own.
  const std::string bytes = export_texts_bytes(texts, format);
  const Status written = output_made(path, [&](const std::filesystem::path& temporary) {
    return os::file_create_new(temporary, bytes, false);
  });
  if (!written) {
    log_line("[EXPORTAR] no se pudo escribir " + path_to_utf8(path) + " (" + written.error() +
             ")");
  }
  return written.has_value();
}

std::optional<Json> export_texts_section(std::string_view bytes, std::string_view nombre) {
  if (!utf8_valid(bytes)) return std::nullopt;
  const std::string text = remove_all(remove_all(std::string(bytes), kBom), "\r");
  const std::string_view all = text;
  std::size_t start = all.find(kHeadOpen);
  while (start != std::string_view::npos) {
    const std::size_t body_start = start + kHeadOpen.size();
    const std::size_t next = all.find(kHeadOpen, body_start);
    const std::string_view piece =
        all.substr(body_start, next == std::string_view::npos ? next : next - body_start);
    const std::size_t close = piece.find(kHeadClose);
    const std::string_view head =
        close == std::string_view::npos ? std::string_view{} : piece.substr(0, close);
    const std::string_view body =
        close == std::string_view::npos ? piece : piece.substr(close + kHeadClose.size());
    if (unicode::trim(head) == nombre) {
      std::string titulo;
      std::size_t line_start = 0;
      while (line_start <= body.size()) {
        const std::size_t lf = body.find('\n', line_start);
        const std::string_view line =
            body.substr(line_start, lf == std::string_view::npos ? lf : lf - line_start);
        if (line.starts_with(kTitleLabel)) {
          titulo = std::string(line.substr(kTitleLabel.size()));
          break;
        }
        if (lf == std::string_view::npos) break;
        line_start = lf + 1;
      }
      const std::size_t blank = body.find("\n\n");
      const std::string descripcion = blank == std::string_view::npos
                                          ? std::string()
                                          : std::string(unicode::trim(body.substr(blank + 2)));
      return Json{{"titulo", decoded(std::move(titulo))}, {"descripcion", decoded(descripcion)}};
    }
    start = next;
  }
  return std::nullopt;
}

std::filesystem::path export_log_path() { return output_folder() / "exportados.jsonl"; }

bool export_log_append(const Json& record) {
  const std::filesystem::path path = export_log_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The video stays; only its listing is lost, and the log says why.
  if (!json_lines_append(path, json_compact(record))) {
    log_line("[EXPORTAR] no se pudo anotar en " + path_to_utf8(path) + ": " + json_compact(record));
    return false;
  }
  return true;
}

Json exported_list() {
  Json list = Json::array();
  std::vector<Json> kept;
  for (Json& value : json_lines_read(export_log_path())) {
    if (!value.is_object()) continue;
    const std::string* archivo = json_text(json_member(value, "archivo"));
    if (archivo == nullptr) continue;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path_from_utf8(*archivo), ec)) continue;
    kept.push_back(std::move(value));
  }
  for (auto it = kept.rbegin(); it != kept.rend() && list.size() < kListLimit; ++it) {
    list.push_back(std::move(*it));
  }
  return list;
}

Json export_seconds(double seconds) {
  const double rounded = std::round(seconds * 10.0) / 10.0;
  if (!std::isfinite(rounded)) return nullptr;
  return rounded;
}

}  // namespace tlv::exporting
