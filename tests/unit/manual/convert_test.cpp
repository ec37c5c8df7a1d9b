/*
 * Pins the exact HTML that the manual's Markdown turns into. Two tables feed short texts through
 * manual_convert for blocks and manual_inline for marks within a line, comparing the whole output,
 * line breaks included. Separate tests cover the table of contents and what closes a table or a
 * list.
 */
#include <gtest/gtest.h>

#include <string>

#include "manual/manual.h"

namespace tlv::manual {
namespace {

// The name labels a failure and is also turned into the gtest case name, so it must stay unique
// within the table.
struct Case {
  const char* name;
  const char* markdown;
  const char* html;
};

class ConvertTable : public ::testing::TestWithParam<Case> {};

TEST_P(ConvertTable, GivesTheExpectedHtml) {
  EXPECT_EQ(manual_convert(GetParam().markdown).html, GetParam().html) << GetParam().name;
}

// Heading ids are lower case with accents folded and punctuation dropped; "s" stands in when
// nothing is left. All levels share one count, so "# Uso" takes uso and a later "## Uso" gets
// uso-2. A change between numbers and bullets starts a new list. In an open list an indented dash
// is a new item at the same level, but an indented number continues the item. Comment lines vanish
// without ending the paragraph. Fence lines join like other text: the six backticks around x pair
// up as empty code, " x " and empty code again.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ConvertTable,
    ::testing::Values(
        Case{"paragraph joins lines", "uno\ndos\n\ntres", "<p>uno dos</p>\n<p>tres</p>\n"},
        Case{"crlf lines", "uno\r\ndos\r\n", "<p>uno dos</p>\n"},
        Case{"question heading", "## ¿Qué es?", "<h2 id=\"que-es\">¿Qué es?</h2>\n"},
        Case{"repeated heading", "## Uso\n## Uso\n### Uso",
             "<h2 id=\"uso\">Uso</h2>\n<h2 id=\"uso-2\">Uso</h2>\n<h3 id=\"uso-3\">Uso</h3>\n"},
        Case{"punctuation heading", "## ¿?!", "<h2 id=\"s\">¿?!</h2>\n"},
        Case{"level one counts for ids", "# Uso\n## Uso",
             "<h1 id=\"uso\">Uso</h1>\n<h2 id=\"uso-2\">Uso</h2>\n"},
        Case{"accents and eñe folded", "## Año Único Über",
             "<h2 id=\"ano-unico-uber\">Año Único Über</h2>\n"},
        Case{"four hashes are text", "#### Nota", "<p>#### Nota</p>\n"},
        Case{"bullet with continuation", "- uno\n  sigue\n\nfin",
             "<ul><li>uno sigue</li></ul>\n<p>fin</p>\n"},
        Case{"numbered then bullet", "1. a\n2. b\n- c",
             "<ol><li>a</li><li>b</li></ol>\n<ul><li>c</li></ul>\n"},
        Case{"star bullet", "* a\n* b", "<ul><li>a</li><li>b</li></ul>\n"},
        Case{"indented dash while open is an item", "- a\n  - b",
             "<ul><li>a</li><li>b</li></ul>\n"},
        Case{"indented numbered continues", "- a\n  2. b", "<ul><li>a 2. b</li></ul>\n"},
        Case{"note", "texto\n> ojo **ya**\n>",
             "<p>texto</p>\n<div class=\"mnote\">ojo <b>ya</b></div>\n<div "
             "class=\"mnote\"></div>\n"},
        Case{"table with separator", "| A | B |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\nfin",
             "<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr>"
             "<tr><td>3</td><td>4</td></tr></table>\n<p>fin</p>\n"},
        Case{"second row with text stays", "| A |\n| x |",
             "<table><tr><th>A</th></tr><tr><td>x</td></tr></table>\n"},
        Case{"comment lines skipped", "a\n<!-- uno\ndos -->\nb\n<!-- solo -->\nc",
             "<p>a b c</p>\n"},
        Case{"raw html escaped", "<b>x</b> & \"y\" 'z'",
             "<p>&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot; 'z'</p>\n"},
        Case{"fence is no block", "```\nx\n```",
             "<p><code></code><code> x </code><code></code></p>\n"}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in these names, so "crlf lines" becomes
      // crlf_lines.
      std::string name;
      for (const char c : std::string(info.param.name)) name += std::isalnum(c) ? c : '_';
      return name;
    });

struct InlineCase {
  const char* text;
  const char* html;
};

// Without a name generator gtest numbers these cases, and a failed comparison prints both texts.
class InlineTable : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineTable, Converts) { EXPECT_EQ(manual_inline(GetParam().text), GetParam().html); }

// A star with a blank after it, or at the end of the text, stays a star. Bold left open is closed
// at the end, but a single backtick stays as it is. Code is escaped and not formatted further.
// Only https, mailto and # targets become links; with another target, or an empty one, the source
// text is kept. Link text keeps its stars, and & in an address is written as &amp;.
INSTANTIATE_TEST_SUITE_P(
    Rules, InlineTable,
    ::testing::Values(InlineCase{"**negrita** y *cursiva*", "<b>negrita</b> y <i>cursiva</i>"},
                      InlineCase{"2 * 3", "2 * 3"}, InlineCase{"fin *", "fin *"},
                      InlineCase{"**abierta", "<b>abierta</b>"},
                      InlineCase{"*a **b", "<i>a <b>b</i></b>"},
                      InlineCase{"usa `a<b` ya", "usa <code>a&lt;b</code> ya"},
                      InlineCase{"solo ` una", "solo ` una"},
                      InlineCase{"[sitio](https://x.example/a?b&c)",
                                 "<a href=\"https://x.example/a?b&amp;c\">sitio</a>"},
                      InlineCase{"[correo](mailto:a@b.c)", "<a href=\"mailto:a@b.c\">correo</a>"},
                      InlineCase{"[ver](#que-es)", "<a href=\"#que-es\">ver</a>"},
                      InlineCase{"[plano](http://x.example)", "[plano](http://x.example)"},
                      InlineCase{"[script](javascript:alert(1))", "[script](javascript:alert(1))"},
                      InlineCase{"[vacío]()", "[vacío]()"},
                      InlineCase{"[**a**](#b)", "<a href=\"#b\">**a**</a>"},
                      InlineCase{"a\u00a0* b", "a\u00a0* b"}));

// Level two headings form the entries, and each level three heading goes under the latest one.
// "Antes" comes before any level two heading and "Título" is level one, so neither is listed,
// though both get HTML. Titles lose their bold marks but are not escaped, as the plain & and <dos>
// show.
TEST(ManualConvert, TocFromLevelsTwoAndThree) {
  const ManualConversion c =
      manual_convert("### Antes\n# Título\n## Uno & <dos> **tres**\n### Sub\n### Otra\n## Dos\n");
  EXPECT_EQ(c.html.substr(0, 30), "<h3 id=\"antes\">Antes</h3>\n<h1 ");
  const Json expected = Json::parse(R"([
    {"id":"uno-dos-tres","title":"Uno & <dos> tres","sub":[
      {"id":"sub","title":"Sub"},{"id":"otra","title":"Otra"}]},
    {"id":"dos","title":"Dos","sub":[]}])");
  EXPECT_EQ(c.toc, expected);
}

// The heading closes the first table, so "| b |" opens a second one and becomes a header cell
// instead of a data row.
TEST(ManualConvert, TableEndsOnAnyOtherLine) {
  const ManualConversion c = manual_convert("| a |\n## H\n| b |");
  EXPECT_EQ(c.html,
            "<table><tr><th>a</th></tr></table>\n<h2 id=\"h\">H</h2>\n"
            "<table><tr><th>b</th></tr></table>\n");
}

// The skipped comment does not count as a line between the items, so both end up in one ul.
TEST(ManualConvert, CommentInsideListKeepsItOpen) {
  EXPECT_EQ(manual_convert("- a\n<!-- x -->\n- b").html, "<ul><li>a</li><li>b</li></ul>\n");
}

}  // namespace
}  // namespace tlv::manual
