// The help tab's reply: the manual of one language read from the folder
// "manual" beside the executable, converted afresh on every request.
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "base/unicode.h"
#include "common/identity.h"
#include "manual/manual.h"

namespace tlv::manual {
namespace {

constexpr std::string_view kVersionMarker = "manual-version:";

// The manual's own version from a marker on its first line, else the
// program's version.
std::string manual_version(std::string_view text) {
  // When the text has no line feed, find gives npos and the whole text counts as the first line.
  std::string_view first = text.substr(0, text.find('\n'));
  if (first.ends_with('\r') && text.find('\n') != std::string_view::npos) first.remove_suffix(1);
  const std::size_t hit = first.find(kVersionMarker);
  if (hit == std::string_view::npos) return std::string(kAppVersion);
  std::string_view rest = first.substr(hit + kVersionMarker.size());
  // Cuts at a second marker on the same line, so only the text between the two counts.
  rest = rest.substr(0, rest.find(kVersionMarker));
  if (rest.empty()) return std::string(kAppVersion);
  // Trimmed before and after the closing arrow of the comment goes: " 1.4 " followed by the arrow
  // ends as "1.4".
  rest = unicode::trim(rest);
  while (rest.ends_with("-->")) rest.remove_suffix(3);
  return std::string(unicode::trim(rest));
}

// Builds a new string and never searches the inserted text again. `what` must not be empty, or the
// position would stop advancing.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(what, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(with);
    pos = hit + what.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

// Only the exact value "en" selects English; everything else, the empty value included, gives
// Spanish. The file name is therefore one of two fixed names and never contains text from the
// query.
Json manual_json(std::string_view lang_param) {
  const bool en = lang_param == "en";
  const std::string lang = en ? "en" : "es";
  const auto path = exe_dir() / "manual" / path_from_utf8("manual_" + lang + ".md");
  const Result<std::string> bytes = read_file_bytes(path);
  // A file that is not valid UTF-8 is answered like a missing one, because the converter decodes
  // code points and its output goes into JSON text.
  if (!bytes || !utf8_valid(*bytes)) {
    return Json{{"ok", false},
                {"msg", en ? "Manual not found (manual folder)."
                           : "No encontré el manual (carpeta manual junto a Tolvana.exe)."}};
  }
  const std::string version = manual_version(*bytes);
  // The placeholder is replaced before the conversion, so it also works in headings and table
  // cells. It gives the program's version, while `version` above may be the manual's own.
  ManualConversion converted = manual_convert(replace_all(*bytes, "{{VERSION}}", kAppVersion));
  Json txt = en ? Json{{"title", "User manual"},
                       {"ver", "Manual for"},
                       {"toc", "Contents"},
                       {"by", "App created by"}}
                : Json{{"title", "Manual de usuario"},
                       {"ver", "Manual de la"},
                       {"toc", "Contenido"},
                       {"by", "App creada por"}};
  // The HTML and the contents are moved into the reply, so `converted` must not be read after
  // this.
  return Json{{"ok", true},
              {"lang", lang},
              {"html", std::move(converted.html)},
              {"toc", std::move(converted.toc)},
              {"version", "v" + version},
              {"author", kAuthor},
              {"contact", kContactEmail},
              {"txt", std::move(txt)}};
}

}  // namespace tlv::manual
