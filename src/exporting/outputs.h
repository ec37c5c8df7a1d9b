#pragma once
// What every finished video leaves beside it in the output folder: a cover
// picture, a texts file with each network's title and description, and one
// line in the exported-videos log "exportados.jsonl".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace tlv::exporting {

// One JPEG frame at `seconds` (negative: 0) of the video, put at `picture`
// only while nothing is there: the frame a seek there finds, the last one
// at or past the last frame's start (a cover at the video's end is its last
// picture). A failed grab leaves no picture and says why: no ffmpeg,
// ffmpeg's own reason, no frame at all, or what refused the picture.
Status cover_frame(const std::filesystem::path& video, double seconds,
                   const std::filesystem::path& picture);

// The texts file's bytes: a byte order mark, then one CR LF section per
// network of `format` in the destinations' order.
std::string export_texts_bytes(const Json& texts, std::string_view format);
// Writes the texts file whole at `path` while nothing is there: a file at
// `path` stays as it is. A failure is logged and leaves no file; true when
// the file was written.
[[nodiscard]] bool export_texts_write(const std::filesystem::path& path, const Json& texts,
                        std::string_view format);
// {"titulo", "descripcion"} of the section of the network shown as `nombre`
// ("TikTok", "YouTube Shorts", ...) in a texts file's bytes, also after a
// person edited it (byte order marks and CRs are ignored); absent when the
// bytes are not UTF-8 or hold no such section.
std::optional<Json> export_texts_section(std::string_view bytes, std::string_view nombre);

// "exportados.jsonl" at the top of the output folder.
std::filesystem::path export_log_path();
// One compact line; the folder is created when missing. False when the line
// could not be written (the log then stays as it was, and the program's log
// says so): the video exists but is not listed.
[[nodiscard]] bool export_log_append(const Json& record);
// The logged records whose video still exists, newest first, at most 200.
Json exported_list();

// 10 × seconds rounded half away from zero, divided by 10; null when not
// finite.
Json export_seconds(double seconds);

}  // namespace tlv::exporting
