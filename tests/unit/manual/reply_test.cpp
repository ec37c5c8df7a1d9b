/*
 * Checks the manual as the program delivers it: as a JSON reply from manual_json and as a
 * printable page from manual_print_page. Both take only a language and read the file themselves,
 * so the tests first write manuals into a temporary program folder. The last test instead converts
 * the manuals in the source tree.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "manual/manual.h"
#include "support/program_folder.h"

namespace tlv::manual {
namespace {

namespace fs = std::filesystem;

// folder_ must be declared before root, because members are initialised in that order and root
// takes its path from folder_.
struct ManualFolder : ::testing::Test {
  test::ProgramFolder folder_{"tlv-manual-"};
  const std::filesystem::path root = folder_.path();
  void SetUp() override {
    fs::create_directories(root / "manual");
  }
  // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on with the file
  // missing.
  void write(const char* lang, std::string_view text) {
    ASSERT_TRUE(write_file_atomic(
        root / "manual" / path_from_utf8(std::string("manual_") + lang + ".md"), text));
  }
};

TEST_F(ManualFolder, ReplyMembersAndLanguage) {
  write("es", "# Hola {{VERSION}}\n## Uso\ntexto\n");
  write("en", "## Use\n");
  // The language must match exactly: "EN" is not "en" and gets the Spanish manual.
  const Json es = manual_json("EN");
  std::vector<std::string> keys;
  for (const auto& [key, value] : es.items()) keys.push_back(key);
  // The order of the members is compared too, not only their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "lang", "html", "toc", "version", "author",
                                            "contact", "txt"}));
  EXPECT_EQ(es["lang"], "es");
  // {{VERSION}} is replaced before the heading id is made, so the id holds the number with dashes
  // in place of dots.
  EXPECT_EQ(es["html"],
            "<h1 id=\"hola-0-5-27\">Hola 0.5.27</h1>\n<h2 id=\"uso\">Uso</h2>\n<p>texto</p>\n");
  EXPECT_EQ(es["version"], "v0.5.27");
  EXPECT_EQ(es["author"], "Quimbo · Powered by Fendrel");
  EXPECT_EQ(es["contact"], kContactEmail);
  EXPECT_EQ(es["txt"], (Json{{"title", "Manual de usuario"},
                             {"ver", "Manual de la"},
                             {"toc", "Contenido"},
                             {"by", "App creada por"}}));
  const Json en = manual_json("en");
  EXPECT_EQ(en["lang"], "en");
  EXPECT_EQ(en["txt"]["by"], "App created by");
  EXPECT_EQ(en["toc"], Json::parse(R"([{"id":"use","title":"Use","sub":[]}])"));
}

// A marker on the first line replaces the program's own version in the reply. On a later line, or
// cut off after the colon, it is ignored and v0.5.27 stays. A closed marker with no value gives
// just "v". The comment signs are not required, and the first of two markers counts.
TEST_F(ManualFolder, VersionMarkerOnlyOnTheFirstLine) {
  struct Case {
    const char* text;
    const char* version;
  };
  for (const Case& c :
       {Case{"<!-- manual-version: 1.4 -->\nx", "v1.4"},
        Case{"<!-- manual-version: 1.4 -->-->\r\nx", "v1.4"},
        Case{"x\n<!-- manual-version: 1.4 -->", "v0.5.27"}, Case{"<!-- manual-version:", "v0.5.27"},
        Case{"<!-- manual-version: -->", "v"},
        Case{"manual-version: 2.0 manual-version: 3.0", "v2.0"}}) {
    write("es", c.text);
    // An empty language reads the Spanish manual, the one written just above.
    const Json reply = manual_json("");
    EXPECT_EQ(reply["version"], c.version) << c.text;
    // A marker inside a comment must not show up in the HTML. Texts that start otherwise are left
    // out, as in the last case, where the marker is ordinary text.
    if (std::string_view(c.text).starts_with("<!--")) {
      EXPECT_EQ(reply["html"].get<std::string>().find("manual-version"), std::string::npos)
          << c.text;
    }
  }
}

TEST_F(ManualFolder, MissingOrInvalidManual) {
  // The message follows the requested language; a missing English manual does not fall back to the
  // Spanish one.
  EXPECT_EQ(manual_json("es"),
            (Json{{"ok", false},
                  {"msg", "No encontré el manual (carpeta manual junto a Tolvana.exe)."}}));
  EXPECT_EQ(manual_json("en"), (Json{{"ok", false}, {"msg", "Manual not found (manual folder)."}}));
  // The bytes FF and FE never occur in UTF-8, so the file exists but the reply still reports
  // failure.
  write("es", "bien\xff\xfe");
  EXPECT_EQ(manual_json("es")["ok"], false);
  // Even without a usable manual a full page comes back, with nothing after the dot in its title.
  const std::string page = manual_print_page("es");
  EXPECT_TRUE(
      page.starts_with("<!doctype html><html lang=\"es\"><head><meta "
                       "charset=\"utf-8\"><title>Tolvana · </title>\n"));
  EXPECT_NE(page.find("Puedes imprimir"), std::string::npos);
}

// The version is text from the manual file, so the page has to escape it. Unescaped, this marker
// would put a real img element into the page.
TEST_F(ManualFolder, PrintablePageEscapesTheVersion) {
  write("en", "<!-- manual-version: <img src=x onerror=alert(1)> -->\n## Use\n");
  const std::string page = manual_print_page("en");
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_NE(page.find("<div>v&lt;img src=x onerror=alert(1)&gt;</div>"), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Tolvana · User manual</title>"), std::string::npos);
  // The converted manual stands between the print button and the signature.
  EXPECT_NE(page.find("</button></p><h2 id=\"use\">Use</h2>\n\n<div class=\"sign\">"),
            std::string::npos);
  EXPECT_NE(page.find("App created by Quimbo · Powered by Fendrel (" + std::string(kMakerDomain) +
                      ") · " + std::string(kContactEmail)),
            std::string::npos);
  EXPECT_NE(page.find("@media print{.noprint{display:none}}</style>"), std::string::npos);
  // The script is the last thing in the body and opens the print dialog by itself after 600 ms.
  EXPECT_TRUE(page.ends_with("<script>setTimeout(()=>print(),600)</script></body></html>"));
}

// The manuals that ship with the program convert cleanly and name the
// contact address only through the reply.
TEST(ShippedManual, BothLanguagesConvert) {
  // The variable must point to the source tree. Without it the test fails here, before the null
  // pointer could be used as a path.
  const char* source = std::getenv("TLV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  for (const char* lang : {"es", "en"}) {
    const fs::path file =
        path_from_utf8(source) / "manual" / path_from_utf8(std::string("manual_") + lang + ".md");
    const Result<std::string> text = read_file_bytes(file);
    ASSERT_TRUE(text) << lang;
    EXPECT_TRUE(utf8_valid(*text));
    EXPECT_EQ(text->find(kContactEmail), std::string::npos) << lang;
    // manual_inline makes no link from an http address, so one in a manual would appear as raw
    // Markdown.
    EXPECT_EQ(text->find("http://"), std::string::npos) << lang;
    const ManualConversion c = manual_convert(*text);
    EXPECT_GE(c.toc.size(), 12u) << lang;
    // An escaped comment opening would mean that a comment was converted as visible text.
    EXPECT_EQ(c.html.find("&lt;!--"), std::string::npos) << lang;
  }
}

}  // namespace
}  // namespace tlv::manual
