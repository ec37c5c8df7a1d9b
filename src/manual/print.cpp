// The printable manual: one stand-alone page that opens the browser's print
// dialog by itself.
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "manual/manual.h"

namespace tlv::manual {
namespace {

// Kept inside the page, which loads no style sheet. The class "mnote" is the one the converter
// gives to notes, and "noprint" hides the print button on paper.
constexpr std::string_view kStyle =
    "body{font:14px/1.6 \"Segoe UI\",Arial,sans-serif;color:#111;max-width:820px;"
    "margin:30px auto;padding:0 24px}\n"
    "h1,h2,h3{font-family:\"Segoe UI\",Arial,sans-serif}"
    "h2{border-bottom:2px solid #9B3DF0;padding-bottom:4px;margin-top:28px}"
    "h3{color:#6a1fb3}\n"
    "table{border-collapse:collapse;width:100%}"
    "th,td{border:1px solid #ccc;padding:6px 8px;text-align:left;vertical-align:top}"
    "th{background:#f1e6ff}\n"
    "code{background:#f3f3f3;border-radius:3px;padding:0 4px}"
    ".mnote{border-left:3px solid #9B3DF0;background:#f7f0ff;padding:8px 12px;margin:10px 0}\n"
    ".top{display:flex;align-items:center;gap:16px}"
    ".top img{width:80px}"
    ".sign{text-align:center;margin-top:30px;color:#555}"
    ".sign img{width:200px;display:block;margin:0 auto}\n"
    "@media print{.noprint{display:none}}";

std::string licence_line(bool en) {
  return en ? "You may print and share this manual as it is. Questions: " +
                  std::string(kContactEmail)
            : "Puedes imprimir y compartir este manual tal como está. Dudas: " +
                  std::string(kContactEmail);
}

}  // namespace

// Builds on the help tab's reply, so both show the same conversion of the same file. When the
// manual cannot be read, that reply holds only "ok" and "msg", and the page is still built around
// what is missing.
std::string manual_print_page(std::string_view lang_param) {
  const Json reply = manual_json(lang_param);
  // The key is tested first because reading a constant Json with [] does not create a missing
  // entry. Without "txt" the labels are looked up in a null value.
  const Json txt = reply.is_object() && reply.contains("txt") ? reply["txt"] : Json();
  const std::string html = json_text_or(reply, "html");
  const std::string by = json_text_or(txt, "by");
  std::string lang = json_text_or(reply, "lang");
  // Only a failed reply lacks "lang"; the page then declares itself Spanish and takes the Spanish
  // licence line.
  if (!reply.contains("lang")) lang = "es";
  const std::string title = json_text_or(txt, "title");
  // The version comes from the manual file's own first line: escape it, it
  // is the one inserted text that nobody converted.
  const std::string version = html_escape(json_text_or(reply, "version"));

  std::string page;
  page += "<!doctype html><html lang=\"" + html_escape(lang) +
          "\"><head><meta charset=\"utf-8\"><title>Tolvana · " + title + "</title>\n";
  page += "<style>";
  page += kStyle;
  page += "</style></head><body>\n";
  page +=
      "<div class=\"top\"><img src=\"/img/emblema-512.png\" alt=\"\"><div><h1 "
      "style=\"margin:0\">Tolvana · " +
      title + "</h1><div>" + version + "</div></div></div>\n";
  // The manual goes in as it is, since the converter already escaped its text; escaping it again
  // would show the tags as words. The title and the "by" label are fixed texts from the reply and
  // need no escaping either.
  page +=
      "<p class=\"noprint\"><button onclick=\"print()\">🖨 Imprimir / Guardar como "
      "PDF</button></p>" +
      html + "\n";
  page += "<div class=\"sign\"><img src=\"/img/firma.png\" alt=\"Quimbo\">" + by +
          " Quimbo · Powered by Fendrel (" + std::string(kMakerDomain) + ") · " +
          std::string(kContactEmail) + "<br><small>" + licence_line(lang == "en") +
          "</small></div>\n";
  // Printing is asked for 600 ms after this script runs, at the very end of the page. The button
  // above stays for printing again once the dialog is closed.
  page += "<script>setTimeout(()=>print(),600)</script></body></html>";
  return page;
}

}  // namespace tlv::manual
