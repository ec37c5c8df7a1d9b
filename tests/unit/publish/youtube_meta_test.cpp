// What YouTube is told about a video: titles, tags, privacy, refusal texts.
#include <gtest/gtest.h>

#include "publish/internal.h"

using namespace tlv;
using namespace tlv::publish;

namespace {

// Only the bracket characters are removed, not whole tags, so "<b>Hola</b>" keeps its letters and
// slash. Spaces at both ends go too.
TEST(YoutubeMeta, TitlesLoseAngleBracketsAndAreCut) {
  EXPECT_EQ(text_strip_angle_brackets("  <b>Hola</b>  ", 100), "bHola/b");
  std::string long_title;
  // Every tenth character takes two bytes, so 120 characters are 132 bytes and a cut by bytes
  // would come out short.
  for (int i = 0; i < 120; ++i) long_title += (i % 10 == 0) ? "ñ" : "a";
  std::string cut = text_strip_angle_brackets("<" + long_title, 100);
  std::size_t chars = 0;
  // Counts characters by skipping UTF-8 continuation bytes, which have the form 10xxxxxx. Reaching
  // exactly 100 also shows that the leading "<" was removed before the cut.
  for (unsigned char c : cut) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 100u);
  // The first five characters are "abc" and two spaces, so the end is trimmed again after the cut.
  EXPECT_EQ(text_strip_angle_brackets("abc   def", 5), "abc");
  EXPECT_EQ(text_strip_angle_brackets("<<>>", 10), "");
}

TEST(YoutubeMeta, TagsFromHashtags) {
  // A tag runs up to the next space, so the comma stays in "warzone,", and a "#" on its own gives
  // no tag.
  EXPECT_EQ(description_tags("Mira #warzone, #cod # #fyp"),
            (std::vector<std::string>{"warzone,", "cod", "fyp"}));
  // The ideographic space U+3000 and a line break separate tags just as a plain space does.
  EXPECT_EQ(description_tags("#a\u3000#b\n#c"), (std::vector<std::string>{"a", "b", "c"}));
  std::string many;
  // Sixteen hashtags for a limit of fifteen: the first ones are kept and t16 is dropped.
  for (int i = 1; i <= 16; ++i) many += "#t" + std::to_string(i) + " ";
  auto tags = description_tags(many);
  ASSERT_EQ(tags.size(), 15u);
  EXPECT_EQ(tags.back(), "t15");
}

// Letter case does not matter and the lower-case form is sent. An unknown or empty value is
// refused instead of falling back to a default.
TEST(YoutubeMeta, PrivacyIsKnownOrRefused) {
  struct Case {
    const char* given;
    const char* sent;  // nullptr: refused
  } cases[] = {{"private", "private"}, {"Private", "private"}, {"PUBLIC", "public"},
               {"unlisted", "unlisted"}, {"oculto", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    auto meta = youtube_metadata("t", "d #x", c.given);
    if (c.sent) {
      ASSERT_TRUE(meta) << c.given;
      EXPECT_EQ((*meta)["status"]["privacyStatus"], c.sent);
    } else {
      ASSERT_FALSE(meta) << c.given;
      EXPECT_NE(meta.error().find("Privacidad desconocida"), std::string::npos);
    }
  }
  auto meta = youtube_metadata("<T>", "d #x", "public");
  // Compared as text, so member order counts. The tag is copied out of the description, which
  // keeps its hashtag.
  EXPECT_EQ(json_compact(*meta),
            R"({"snippet":{"title":"T","description":"d #x","tags":["x"],"categoryId":"20"},)"
            R"("status":{"privacyStatus":"public","selfDeclaredMadeForKids":false}})");
}

// A 401 is decided by its status alone, even with an empty body. Known reasons under 403 have
// fixed texts that ignore the message. Otherwise the status and message are shown, and a body that
// is not JSON or a message that is not text leaves that part empty.
TEST(YoutubeMeta, RefusalTexts) {
  struct Case {
    std::uint32_t status;
    std::string body;
    std::string text;
  } cases[] = {
      {401, "", "El permiso de YouTube venció: Ajustes → Redes → Conectar otra vez"},
      {403, R"({"error":{"errors":[{"reason":"quotaExceeded"}],"message":"m"}})",
       "Se acabó el límite de subidas de hoy de YouTube; intenta mañana"},
      {403, R"({"error":{"errors":[{"reason":"uploadLimitExceeded"}]}})",
       "Se acabó el límite de subidas de hoy de YouTube; intenta mañana"},
      {403, R"({"error":{"errors":[{"reason":"youtubeSignupRequired"}]}})",
       "Tu cuenta de Google no tiene canal de YouTube: créalo primero en www.youtube.com"},
      {400, R"({"error":{"errors":[{"reason":"x"}],"message":"Mal título"}})",
       "YouTube respondió 400: Mal título"},
      {500, "no es json", "YouTube respondió 500: "},
      {403, R"({"error":{"errors":[],"message":7}})", "YouTube respondió 403: "},
  };
  for (const auto& c : cases) EXPECT_EQ(youtube_error_message(c.status, c.body), c.text) << c.body;
  // The message is cut at 250 characters here, against 200 in the TikTok texts.
  std::string long_message(300, 'm');
  EXPECT_EQ(youtube_error_message(400, Json{{"error", {{"message", long_message}}}}.dump()),
            "YouTube respondió 400: " + std::string(250, 'm'));
}

}  // namespace
