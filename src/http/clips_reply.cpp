// The clip list reply put together from the entries' ready texts: the same
// bytes as the compact text of {"clips": [...], "raiz": ...} with the entries
// ranked by rank_summaries, without building and printing 5,000 objects
// again on every listing.
#include <algorithm>

#include "http/routes.h"

namespace tlv::http {

std::string clip_list_reply(std::vector<clips::ListedEntry> entries, const std::string& raiz) {
  // Every entry has an integer score (the catalogue builds it), so the order
  // is rank_summaries' order: highest first, ties in listing order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const clips::ListedEntry& a, const clips::ListedEntry& b) {
                     return a.puntuacion > b.puntuacion;
                   });
  std::size_t size = 64 + raiz.size();
  for (const auto& entry : entries) size += entry.text->size() + 24;
  std::string out;
  out.reserve(size);
  out += R"({"clips":[)";
  std::int64_t rank = 1;
  for (const auto& entry : entries) {
    if (rank > 1) out += ',';
    // An entry is a non-empty object: its closing brace gives way to "rank".
    out.append(*entry.text, 0, entry.text->size() - 1);
    out += R"(,"rank":)";
    out += std::to_string(rank);
    out += '}';
    ++rank;
  }
  out += R"(],"raiz":)";
  out += json_compact(Json(raiz));
  out += '}';
  return out;
}

}  // namespace tlv::http
