// Inline rules of the manual's Markdown subset: bold, italic, code and safe
// links; everything else is escaped text.
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "manual/manual.h"

namespace tlv::manual {

// The apostrophe is left alone, so the result fits element text and attributes in double quotes,
// not in single ones.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

bool safe_link_target(std::string_view target) {
  return !target.empty() && (target.starts_with("https://") || target.starts_with("mailto:") ||
                             target.starts_with("#"));
}

}  // namespace

std::string manual_inline(std::string_view text) {
  // Escaping comes first: it leaves the marks *, ` and [ untouched, and the only tags in the
  // result are then the ones added below.
  const std::string escaped = html_escape(text);
  const std::string_view s = escaped;
  std::string out;
  out.reserve(s.size() + 16);
  bool bold = false;
  bool italic = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // The pair is tested before the single star; otherwise "**" would be read as two italic marks.
    if (c == '*' && i + 1 < s.size() && s[i + 1] == '*') {
      out += bold ? "</b>" : "<b>";
      bold = !bold;
      i += 2;
    } else if (c == '*') {
      if (italic) {
        out += "</i>";
        italic = false;
      } else if (i + 1 < s.size()) {
        std::size_t next = i + 1;
        // A star followed by white space opens nothing, so "2 * 3" keeps its star. The decoder
        // advances `next`, not `i`.
        if (!unicode::is_white_space(utf8_decode(s, next))) {
          out += "<i>";
          italic = true;
        } else {
          out += '*';
        }
      } else {
        out += '*';
      }
      ++i;
    } else if (c == '`') {
      const std::size_t close = s.find('`', i + 1);
      if (close == std::string_view::npos) {
        out += '`';
        ++i;
      } else {
        out += "<code>";
        // Copied without looking for marks, so stars inside code stay. A backquote without a
        // partner is plain text.
        out += s.substr(i + 1, close - i - 1);
        out += "</code>";
        i = close + 1;
      }
    } else if (c == '[') {
      // In "[Uso](#uso)" `mid` is 4 and `end` is 10: the target is "#uso", the label "Uso", and
      // scanning goes on at 11.
      const std::size_t mid = s.find("](", i);
      const std::size_t end = mid == std::string_view::npos ? mid : s.find(')', mid + 2);
      const std::string_view target =
          end == std::string_view::npos ? std::string_view{} : s.substr(mid + 2, end - mid - 2);
      if (end != std::string_view::npos && safe_link_target(target)) {
        out += "<a href=\"";
        out += target;
        out += "\">";
        out += s.substr(i + 1, mid - i - 1);
        out += "</a>";
        i = end + 1;
      } else {
        // Only the bracket is written here; the text after it still goes through the inline rules.
        out += '[';
        ++i;
      }
    } else {
      out += c;
      ++i;
    }
  }
  // Marks left open are closed here, so they cannot run on into the next paragraph or cell.
  if (italic) out += "</i>";
  if (bold) out += "</b>";
  return out;
}

}  // namespace tlv::manual
