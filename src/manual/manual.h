#pragma once
// The user manual: a Markdown subset turned into HTML with heading ids and a
// table of contents, the JSON reply of the help tab and a printable page.
#include <string>
#include <string_view>

#include "common/json.h"

namespace tlv::manual {

// The maker's contact address and web domain: kept here and nowhere else.
inline constexpr std::string_view kContactEmail = "soporte@fendrel.app";
inline constexpr std::string_view kMakerDomain = "fendrel.app";
inline constexpr std::string_view kAuthor = "Quimbo · Powered by Fendrel";

struct ManualConversion {
  std::string html;
  Json toc = Json::array();  // [{"id", "title", "sub": [{"id", "title"}]}]
};

// Converts a whole manual text (already with its placeholders replaced).
ManualConversion manual_convert(std::string_view text);
// One text of the manual (paragraph, heading, item, note, cell) as HTML.
std::string manual_inline(std::string_view text);
// "&", "<", ">" and the double quote as entities.
std::string html_escape(std::string_view text);

// The reply of the help tab for the query value "lang" ("" when absent).
Json manual_json(std::string_view lang);
// The stand-alone printable page for the query value "lang".
std::string manual_print_page(std::string_view lang);

}  // namespace tlv::manual
