// A model's free text turned into one JSON value, and the members every
// answer gets.
#include <charconv>
#include <cmath>
#include <system_error>

#include "ai/ai.h"
#include "ai/internal.h"
#include "base/log.h"
#include "base/unicode.h"

namespace tlv::ai {

std::optional<Json> peer_json_parse(std::string_view text) {
  // Nesting is counted on the text itself, before any value is built: a
  // value nested deeper than any answer needs is refused whole.
  if (!json_depth_within(text, kMaxPeerJsonDepth)) return std::nullopt;
  return json_parse(text);
}

// Tries the text whole first and only then the part between the outer braces, so an answer that is
// already clean JSON, an array included, is taken as it is. Both tries go through peer_json_parse,
// which keeps the depth limit on either path.
std::optional<Json> ai_json_from_text(std::string_view text) {
  std::string_view t = unicode::trim(text);
  // The longer mark is tested first: the plain one would match it too and leave "json" in front of
  // the value.
  if (t.starts_with("```json")) {
    t.remove_prefix(7);
  } else if (t.size() >= 3 && t.starts_with("```")) {
    t.remove_prefix(3);
  }
  if (t.size() >= 3 && t.ends_with("```")) t.remove_suffix(3);
  t = unicode::trim(t);
  if (auto value = peer_json_parse(t)) return value;
  // For an object with prose around it: `Listo: {"a":1}.` is cut to `{"a":1}`. Two objects side by
  // side are cut as one span, which does not parse, so neither is picked.
  const std::size_t open = t.find('{');
  const std::size_t close = t.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
    return std::nullopt;
  }
  return peer_json_parse(t.substr(open, close - open + 1));
}

// A null answer still gets its stamp, on an empty object; an array, a string or a number has no
// members to add to and is refused. The three names overwrite members of the same name that the
// model sent.
std::optional<Json> ai_reply_stamp(Json answer, std::string_view model, Json usage) {
  if (answer.is_null()) answer = Json::object();
  if (!answer.is_object()) return std::nullopt;
  answer["_modelo"] = std::string(model);
  answer["_fecha"] = local_time_text();
  answer["_uso"] = std::move(usage);
  return answer;
}

}  // namespace tlv::ai

namespace tlv::ai {

std::string fixed(double value, int decimals) {
  // Infinity and NaN have no decimal form, so they are written as zero with the asked decimals.
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  // to_chars ignores the locale, which keeps the point a "." everywhere. A number too long for the
  // 64 bytes gives a bare "0".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                 decimals);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// Walks down by pointer into the original value and copies only what it ends on. An empty pointer
// never enters the loop and gives the whole value.
Json json_at(const Json& value, std::string_view pointer) {
  const Json* at = &value;
  std::size_t pos = 0;
  while (pos < pointer.size()) {
    if (pointer[pos] != '/') return Json();
    const std::size_t next = pointer.find('/', pos + 1);
    const std::string_view token =
        pointer.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos
                                                                : next - pos - 1);
    if (at->is_object()) {
      auto it = at->find(std::string(token));
      if (it == at->end()) return Json();
      at = &*it;
    } else if (at->is_array()) {
      std::size_t index = 0;
      if (token.empty()) return Json();
      for (const char c : token) {
        if (c < '0' || c > '9') return Json();
        index = index * 10 + static_cast<std::size_t>(c - '0');
        // Checked at each digit, so a long run of digits is refused before the index can overflow.
        // With 3 elements, "12" goes 1, then 12, and stops; "3" passes here and is refused by the
        // test after the loop.
        if (index > at->size()) return Json();
      }
      if (index >= at->size()) return Json();
      at = &(*at)[index];
    } else {
      return Json();
    }
    // Stops on the next "/", not after it, because each turn of the loop expects to begin at one.
    pos = next == std::string_view::npos ? pointer.size() : next;
  }
  return *at;
}

}  // namespace tlv::ai
