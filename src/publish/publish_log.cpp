// "publicados.jsonl" in the output folder: one line per publication, only
// ever appended to.
#include <fstream>
#include <mutex>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "publish/internal.h"

namespace tlv::publish {

namespace {

std::filesystem::path published_log_path() { return output_folder() / "publicados.jsonl"; }

}  // namespace

void published_log_append(const std::filesystem::path& video, const std::string& network,
                          const std::string& link) {
  Json record = Json::object();
  record["fecha"] = local_time_text();
  record["archivo"] = path_to_utf8(video);
  record["red"] = network;
  record["enlace"] = link;
  const std::string line = json_compact(record) + "\n";
  // One write per record under one lock: two jobs that end together never
  // interleave their lines.
  static std::mutex lock;
  std::lock_guard hold(lock);
  std::ofstream out(published_log_path(), std::ios::binary | std::ios::app);
  if (!out) return;
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

std::map<std::string, std::vector<Json>> published_log_index() {
  std::map<std::string, std::vector<Json>> index;
  auto bytes = read_file_bytes(published_log_path());
  if (!bytes) return index;
  std::string_view text = *bytes;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = next;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto value = json_parse(line);
    if (!value || !value->is_object()) continue;
    auto archivo = value->find("archivo");
    if (archivo == value->end() || !archivo->is_string()) continue;
    index[archivo->get<std::string>()].push_back(std::move(*value));
  }
  return index;
}

}  // namespace tlv::publish
