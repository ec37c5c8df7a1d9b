// "publicados.jsonl" in the output folder: one line per publication, only
// ever appended to.
#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "publish/internal.h"

namespace tlv::publish {

namespace {

std::filesystem::path published_log_path() { return output_folder() / "publicados.jsonl"; }

}  // namespace

// The video is already online when this runs, so a log line that cannot be written still ends the
// job as a success, with kNotListed passed along. The whole record goes to the program log
// instead, so the link is not lost.
jobs::JobOutcome published_log_append(const std::filesystem::path& video,
                                      const std::string& network, const std::string& link,
                                      std::optional<std::string> result) {
  Json record = Json::object();
  record["fecha"] = local_time_text();
  record["archivo"] = path_to_utf8(video);
  record["red"] = network;
  record["enlace"] = link;
  if (Status listed = json_lines_append(published_log_path(), json_compact(record)); !listed) {
    log_line("[REDES] no se pudo anotar en publicados.jsonl: " + json_compact(record));
    return jobs::JobOutcome::success(std::move(result), std::string(kNotListed));
  }
  return jobs::JobOutcome::success(std::move(result));
}

std::map<std::string, std::vector<Json>> published_log_index() {
  std::map<std::string, std::vector<Json>> index;
  for (Json& value : json_lines_read(published_log_path())) {
    // A line that is no object, or has no text under "archivo", is skipped, so one odd record does
    // not hide the others.
    if (!value.is_object()) continue;
    auto archivo = value.find("archivo");
    if (archivo == value.end() || !archivo->is_string()) continue;
    // The key is copied out before the record is moved, since `archivo` points into `value`.
    index[archivo->get<std::string>()].push_back(std::move(value));
  }
  return index;
}

}  // namespace tlv::publish
