// The manual's Markdown subset, converted line by line: headings with ids and
// a table of contents, paragraphs, bullet and numbered lists, notes, tables
// and skipped comments.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "manual/manual.h"

namespace tlv::manual {
namespace {

// Empty text is refused, so a line that begins with ". " does not count as a numbered item.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Copies the stretches between the hits. It gives the table of contents plain titles: "**Clips**
// nuevos" without "**" becomes "Clips nuevos".
std::string remove_all(std::string_view text, std::string_view what) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(what, pos);
    // With no further hit the length is npos, which takes the whole rest of the text.
    out += text.substr(pos, hit == std::string_view::npos ? hit : hit - pos);
    if (hit == std::string_view::npos) return out;
    pos = hit + what.size();
  }
}

// The id letters of one lower-cased code point: the kept ASCII letters and
// digits, the Spanish accented vowels and ñ folded to ASCII, else "" (a
// separator). Upper-case letters are lower-cased first; only those whose
// lower case can be kept need a mapping here.
void append_id_chars(char32_t c, std::string& out, bool& last_dash) {
  auto keep = [&](char ch) {
    out += ch;
    last_dash = false;
  };
  // A run of separators gives a single dash, because `last_dash` stays set until the next kept
  // letter clears it.
  auto dash = [&] {
    if (!last_dash) out += '-';
    last_dash = true;
  };
  if (c >= 'A' && c <= 'Z') return keep(static_cast<char>(c - 'A' + 'a'));
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return keep(static_cast<char>(c));
  switch (c) {
    case U'á':
    case U'Á':
      return keep('a');
    case U'é':
    case U'É':
      return keep('e');
    case U'í':
    case U'Í':
      return keep('i');
    case U'ó':
    case U'Ó':
      return keep('o');
    case U'ú':
    case U'Ú':
    case U'ü':
    case U'Ü':
      return keep('u');
    case U'ñ':
    case U'Ñ':
      return keep('n');
    case 0x212A:
      return keep('k');  // KELVIN SIGN lower-cases to "k"
    case 0x0130:         // "İ" lower-cases to "i" and a combining dot
      keep('i');
      return dash();
    default:
      return dash();
  }
}

// Builds the id letter by letter, then cuts the dashes at both ends. "¿Qué es?" first gives
// "-que-es-" and then "que-es".
std::string heading_id_base(std::string_view heading) {
  std::string id;
  bool last_dash = false;
  std::size_t pos = 0;
  while (pos < heading.size()) append_id_chars(utf8_decode(heading, pos), id, last_dash);
  const std::size_t first = id.find_first_not_of('-');
  // A heading without one letter or digit that can be kept still needs an id, so it gets "s".
  if (first == std::string::npos) return "s";
  const std::size_t last = id.find_last_not_of('-');
  return id.substr(first, last - first + 1);
}

// Bars at both ends are cut before splitting: "| a | b |" gives "a" and "b". An empty cell at the
// edge keeps its place only when it holds a blank: "| |x|" gives "" and "x", while "||x|" gives
// just "x".
std::vector<std::string> table_cells(std::string_view row) {
  const std::size_t first = row.find_first_not_of('|');
  if (first == std::string_view::npos) return {""};
  const std::size_t last = row.find_last_not_of('|');
  row = row.substr(first, last - first + 1);
  std::vector<std::string> cells;
  std::size_t pos = 0;
  while (true) {
    const std::size_t bar = row.find('|', pos);
    const std::string_view cell = row.substr(pos, bar == std::string_view::npos ? bar : bar - pos);
    cells.emplace_back(unicode::trim(cell));
    if (bar == std::string_view::npos) return cells;
    pos = bar + 1;
  }
}

// Colons are accepted but set no alignment. Empty cells pass too, as they hold no other character.
bool separator_row(const std::vector<std::string>& cells) {
  for (const std::string& cell : cells) {
    if (cell.find_first_not_of("-: ") != std::string::npos) return false;
  }
  return true;
}

// State carried from one line to the next. Paragraph lines and table rows are collected and
// written later as one block, while list items go straight into `html` and `list` tells which list
// tag is still open.
struct Converter {
  std::string html;
  std::vector<std::string> paragraph;
  std::string list;  // "", "ul" or "ol"
  std::vector<std::string> table;
  bool in_comment = false;
  std::set<std::string> ids;
  Json toc = Json::array();

  void write_paragraph() {
    if (paragraph.empty()) return;
    std::string joined;
    for (const std::string& line : paragraph) {
      if (!joined.empty() || &line != &paragraph.front()) joined += ' ';
      joined += line;
    }
    // Inline marks are resolved on the joined text, so bold begun on one line may end on the next.
    html += "<p>" + manual_inline(joined) + "</p>\n";
    paragraph.clear();
  }

  void close_list() {
    if (list.empty()) return;
    html += "</" + list + ">\n";
    list.clear();
  }

  void write_table() {
    if (table.empty()) return;
    html += "<table>";
    for (std::size_t r = 0; r < table.size(); ++r) {
      const std::vector<std::string> cells = table_cells(table[r]);
      // Only the second row can be the separator. Without one it is an ordinary data row, and a
      // later row of dashes is kept as data.
      if (r == 1 && separator_row(cells)) continue;
      const char* tag = r == 0 ? "th" : "td";
      html += "<tr>";
      for (const std::string& cell : cells) {
        html += std::string("<") + tag + ">" + manual_inline(cell) + "</" + tag + ">";
      }
      html += "</tr>";
    }
    html += "</table>\n";
    table.clear();
  }

  void write_heading(int level, std::string_view text) {
    const std::string base = heading_id_base(text);
    std::string id = base;
    // Repeated headings get a number: "Ajustes" twice gives "ajustes" and "ajustes-2". Each
    // candidate is checked against all ids so far, so it also avoids a heading that itself reads
    // "Ajustes 2".
    for (int n = 2; ids.contains(id); ++n) id = base + "-" + std::to_string(n);
    ids.insert(id);
    const std::string n = std::to_string(level);
    html += "<h" + n + " id=\"" + id + "\">" + manual_inline(text) + "</h" + n + ">\n";
    // Contents entries use the same id as the heading, so links reach it. Level 1 gets no entry,
    // and neither does a level 3 heading that comes before the first level 2.
    if (level == 2) {
      toc.push_back(Json{{"id", id}, {"title", remove_all(text, "**")}, {"sub", Json::array()}});
    } else if (level == 3 && !toc.empty()) {
      toc.back()["sub"].push_back(Json{{"id", id}, {"title", remove_all(text, "**")}});
    }
  }

  // The tests run in a fixed order and the first that fits takes the line: comment, blank,
  // heading, table row, note, list item, continuation of an item, and last plain paragraph text.
  void line(std::string_view raw) {
    // T: the line without white space at either end. The line counts as
    // indented when it starts with two blanks and holds more than blanks.
    const std::string_view t = unicode::trim(raw);
    const bool indented = raw.starts_with("  ") && !t.empty();

    // Comment lines return before any buffer is written, so a comment between two table rows or
    // two paragraph lines does not split them. The line that closes the comment is dropped whole.
    if (in_comment) {
      if (raw.find("-->") != std::string_view::npos) in_comment = false;
      return;
    }
    if (t.size() >= 4 && t.starts_with("<!--")) {
      if (raw.find("-->") == std::string_view::npos) in_comment = true;
      return;
    }

    const bool table_row = t.starts_with("|");
    const std::size_t dot = t.find(". ");
    // The digits must reach from the start to the first ". ", so "12. Exportar" is an item and
    // "Paso 1. Exportar" is not. As T is trimmed, a bare "3." or "-" has no blank after it and
    // stays plain text.
    const bool numbered = dot != std::string_view::npos && all_digits(t.substr(0, dot));
    const bool bullet = t.starts_with("- ") || t.starts_with("* ");
    // A table ends at the first line that is not a row; it has to be written before that line adds
    // its own output.
    if (!table_row) write_table();

    if (t.empty()) {
      write_paragraph();
      close_list();
      return;
    }
    int level = 0;
    if (t.starts_with("### ")) {
      level = 3;
    } else if (t.starts_with("## ")) {
      level = 2;
    } else if (t.starts_with("# ")) {
      level = 1;
    }
    if (level > 0) {
      write_paragraph();
      close_list();
      // Skips the hashes and the blank: "## Uso" has level 2, so the text starts at index 3.
      write_heading(level, t.substr(static_cast<std::size_t>(level) + 1));
      return;
    }
    if (table_row) {
      write_paragraph();
      table.emplace_back(t);
      return;
    }
    if (t.starts_with("> ") || t == ">") {
      write_paragraph();
      // Each quoted line becomes a note of its own; a bare ">" gives an empty one.
      html += "<div class=\"mnote\">" + manual_inline(t.size() > 2 ? t.substr(2) : "") + "</div>\n";
      return;
    }
    // Inside an open list, an indented line starts a new item only with "- ". An indented "* x" or
    // "2. x" falls through to the continuation below.
    if ((bullet || numbered) && (!indented || list.empty() || t.starts_with("- "))) {
      write_paragraph();
      const std::string kind = bullet ? "ul" : "ol";
      if (!list.empty() && list != kind) close_list();
      if (list.empty()) {
        html += "<" + kind + ">";
        list = kind;
      }
      // The written number is dropped and the browser counts the items itself. In "7. Exportar"
      // the dot is at 1, so the item starts at 3.
      const std::string_view item = bullet ? t.substr(2) : t.substr(dot + 2);
      html += "<li>" + manual_inline(item) + "</li>";
      return;
    }
    if (indented && !list.empty() && html.ends_with("</li>")) {
      // Takes off the five characters of the closing item tag so the text joins the last item,
      // then puts the tag back.
      html.resize(html.size() - 5);
      html += " " + manual_inline(t) + "</li>";
      return;
    }
    paragraph.emplace_back(t);
  }
};

}  // namespace

// Splits at line feeds and drops the carriage return before each. A final line feed adds no empty
// line, because `pos` has then reached the end.
ManualConversion manual_convert(std::string_view text) {
  Converter c;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    c.line(line);
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  // The text may end without a blank line, so what is still collected is written here. The list is
  // closed last.
  c.write_paragraph();
  c.write_table();
  c.close_list();
  return ManualConversion{std::move(c.html), std::move(c.toc)};
}

}  // namespace tlv::manual
