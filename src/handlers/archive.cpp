// Archiving a clip in the recorder's own sidecar. The recorder owns that
// file: only the value of "archivado" is edited in its text, so 64-bit
// numbers, member order and layout stay exactly as the recorder wrote them.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "handlers/handlers.h"

namespace fs = std::filesystem;

namespace tlv::handlers {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// End (exclusive) of the string that starts with the quote at i.
std::size_t skip_string(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// End (exclusive) of the value that starts at i; the text is known valid.
std::size_t skip_value(std::string_view s, std::size_t i) {
  if (s[i] == '"') return skip_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = skip_string(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_space(s[i])) ++i;
  return i;
}

struct Span {
  std::size_t begin, end;
};

}  // namespace

std::optional<std::string> sidecar_with_archived(std::string_view text, bool on) {
  const std::optional<Json> parsed = json_parse(text);
  if (!parsed) return std::nullopt;
  const std::string_view value = on ? "true" : "false";
  if (parsed->is_null()) return "{\"archivado\":" + std::string(value) + "}";
  if (!parsed->is_object()) return std::nullopt;

  // Walk the top-level members and note where each "archivado" value sits.
  std::vector<Span> hits;
  std::size_t i = skip_space(text, 0) + 1;  // past "{"
  std::size_t last_value_end = std::string_view::npos;
  while (true) {
    i = skip_space(text, i);
    if (text[i] == '}') break;
    const std::size_t key_end = skip_string(text, i);
    const std::optional<Json> key = json_parse(text.substr(i, key_end - i));
    i = skip_space(text, key_end) + 1;  // past ":"
    i = skip_space(text, i);
    const std::size_t value_end = skip_value(text, i);
    if (key && *key == "archivado") hits.push_back({i, value_end});
    last_value_end = value_end;
    i = skip_space(text, value_end);
    if (text[i] == ',') ++i;
  }
  const std::size_t close = i;

  std::string out(text);
  if (hits.empty()) {
    const std::string member = "\"archivado\":" + std::string(value);
    if (last_value_end == std::string_view::npos) {
      out.insert(close, member);
    } else {
      out.insert(last_value_end, "," + member);
    }
    return out;
  }
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    out.replace(it->begin, it->end - it->begin, value);
  }
  return out;
}

Json clip_archive(std::string_view id, const std::optional<fs::path>& clip_video, bool on) {
  if (!clip_video) return Json{{"ok", false}, {"msg", "clip no encontrado"}};
  std::string sidecar_text = path_to_utf8(*clip_video);
  if (sidecar_text.ends_with(".mp4")) sidecar_text.resize(sidecar_text.size() - 4);
  sidecar_text += ".json";
  const fs::path sidecar = path_from_utf8(sidecar_text);

  const Result<std::string> bytes = read_file_bytes(sidecar, kCapRecorderFile);
  const std::optional<std::string> edited =
      bytes ? sidecar_with_archived(*bytes, on) : std::nullopt;
  if (!edited) {
    return Json{{"ok", false},
                {"msg", "Este clip no tiene marcas (.json); los manuales no se borran solos."}};
  }
  const Status written = write_file_atomic(sidecar, *edited);
  log_line("[ARCHIVAR] " + one_line(id) + " → " + (on ? "true" : "false") + " (" +
           (written ? "ok" : "falló: " + one_line(written.error())) + ")");
  // The recorder deletes a clip that is not archived when its disk runs
  // full: a change that was not stored must never read as done.
  if (!written) {
    return Json{{"ok", false},
                {"msg", std::string(on ? "No se pudo archivar: " : "No se pudo quitar el archivado: ") +
                            written.error()}};
  }
  return Json{{"ok", true},
              {"msg", on ? "Archivado en Mirvo: ya no se borrará solo" : "Ya no está archivado"}};
}

}  // namespace tlv::handlers
