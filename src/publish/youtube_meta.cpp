// What YouTube is told about a video, and its refusals as texts for the user.
#include "base/text.h"
#include "base/unicode.h"
#include "publish/internal.h"

namespace tlv::publish {

// The limit counts kept characters, not bytes, and the brackets do not use it up: "<b>Hola" with a
// limit of 3 gives "bHo". Spaces are trimmed after the cut, so the result can be shorter than the
// limit.
std::string text_strip_angle_brackets(std::string_view text, std::size_t limit) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size() && count < limit;) {
    std::size_t start = pos;
    char32_t cp = utf8_decode(text, pos);
    if (cp == U'<' || cp == U'>') continue;
    // A real U+FFFD takes three bytes in UTF-8, so one decoded from a single byte means that byte
    // was broken. The replacement character is written instead of copying the bad byte.
    if (cp == 0xFFFD && pos == start + 1)
      utf8_append(kept, cp);
    else
      kept.append(text.substr(start, pos - start));
    ++count;
  }
  return std::string(unicode::trim(kept));
}

// A tag is a word that starts with '#', stored without it: "gran #gol #fps" gives "gol" and "fps".
// Words are split at white space only, so "#gol," keeps its comma and "a#b" is no tag.
std::vector<std::string> description_tags(std::string_view description) {
  std::vector<std::string> tags;
  std::string word;
  auto finish = [&] {
    // A lone '#' is dropped, and so is every tag after the fifteenth.
    if (word.size() > 1 && word[0] == '#' && tags.size() < 15) tags.push_back(word.substr(1));
    word.clear();
  };
  for (std::size_t pos = 0; pos < description.size();) {
    std::size_t start = pos;
    char32_t cp = utf8_decode(description, pos);
    if (unicode::is_white_space(cp))
      finish();
    else
      word.append(description.substr(start, pos - start));
  }
  // The last word has no white space behind it to close it.
  finish();
  return tags;
}

namespace {

// "private", "public" or "unlisted" in any letter case; anything else is
// refused rather than published publicly.
Result<std::string> youtube_privacy(std::string_view privacidad) {
  std::string lower = unicode::to_lower(privacidad);
  for (const char* known : {"private", "public", "unlisted"})
    if (lower == known) return std::string(known);
  // Never public by accident: an unknown choice is the user's to fix.
  return fail("Privacidad desconocida («" + first_chars(privacidad, 40) +
              "»): usa public, unlisted o private");
}

}  // namespace

// The privacy is checked first, so an unknown one ends the job before anything is sent.
Result<Json> youtube_metadata(const std::string& titulo, const std::string& descripcion,
                              const std::string& privacidad) {
  auto privacy = youtube_privacy(privacidad);
  if (!privacy) return fail(privacy.error());
  Json tags = Json::array();
  // Tags are read from the full description, so one that lies beyond the 4900-character cut still
  // counts.
  for (auto& tag : description_tags(descripcion)) tags.push_back(std::move(tag));
  Json snippet = Json::object();
  snippet["title"] = text_strip_angle_brackets(titulo, 100);
  snippet["description"] = text_strip_angle_brackets(descripcion, 4900);
  snippet["tags"] = std::move(tags);
  snippet["categoryId"] = "20";
  Json status = Json::object();
  status["privacyStatus"] = *privacy;
  status["selfDeclaredMadeForKids"] = false;
  Json meta = Json::object();
  meta["snippet"] = std::move(snippet);
  meta["status"] = std::move(status);
  return meta;
}

std::string youtube_error_message(std::uint32_t status, std::string_view body) {
  Json value = json_parse(body).value_or(Json());
  // A missing step on the path makes at() throw, and so does a body that was not JSON. Both become
  // an empty text, so an unexpected answer still ends in a message.
  auto at = [&](const char* pointer) -> std::string {
    try {
      const Json& found = value.at(Json::json_pointer(pointer));
      return found.is_string() ? found.get<std::string>() : std::string();
    } catch (...) {
      return {};
    }
  };
  // The reason only tells the 403 answers apart; a 401 means the same whatever the body says.
  std::string reason = at("/error/errors/0/reason");
  if (status == 401) return "El permiso de YouTube venció: Ajustes → Redes → Conectar otra vez";
  if (status == 403 && (reason == "quotaExceeded" || reason == "uploadLimitExceeded"))
    return "Se acabó el límite de subidas de hoy de YouTube; intenta mañana";
  if (status == 403 && reason == "youtubeSignupRequired")
    return "Tu cuenta de Google no tiene canal de YouTube: créalo primero en www.youtube.com";
  return "YouTube respondió " + std::to_string(status) + ": " +
         first_chars(at("/error/message"), 250);
}

}  // namespace tlv::publish
