// Understanding a request through the AI, against a fake Gemini over TLS.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "common/json.h"
#include "director/internal.h"
#include "fake_ai.h"
#include "support/program_folder.h"

namespace tlv::director {
namespace {

namespace fs = std::filesystem;
using fakes::gemini_answer;

// Runs director_understand against a scripted Gemini server in a temporary program folder. A test
// scripts the reply with answer(), makes the request, then checks the recipe, the prompt that was
// sent or the log. The members depend on their order: root_ comes from folder_, and hooks_ points
// at the server inside gemini_, so it must go before gemini_ does.
class Understand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "data" / "musica");
    // The settings have to be on disk before the first request. The stream is a temporary, so the
    // file is flushed and closed at the end of this statement. The model named here must match the
    // one scripted in answer(), and Cloudflare is turned off so that Gemini is the service under
    // test.
    std::ofstream(root_ / "data" / "tolvana.ini")
        << "[ia]\nclave_gemini = clave-buena\nmodelo = gemini-propio\nusar_cloudflare = no\n";
    hooks_ = std::make_unique<fakes::TestHooks>(
        std::vector<std::pair<std::string, const fakes::FakeServer*>>{
            {fakes::kGeminiHost, &gemini_.server}});
  }
  void TearDown() override {
    hooks_.reset();
  }
  // Replies are scripted per model name, so this one serves requests made for the model in the
  // settings.
  void answer(const std::string& json) { gemini_.script("gemini-propio", {gemini_answer({json})}); }
  // The prompt of the one question asked.
  std::string prompt() {
    // Exactly one question is expected. The early return keeps a failed count from going on to
    // index an empty list.
    auto sent = gemini_.generate_requests();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return "";
    std::optional<Json> body = json_parse(sent[0].body);
    return body ? (*body)["contents"][0]["parts"][0]["text"].get<std::string>() : "";
  }
  // A log that was never created reads as empty text, which the refusal test relies on.
  std::string log_text() {
    std::ifstream in(root_ / "data" / "tolvana.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  test::ProgramFolder folder_{"tlv-entender-"};
  const std::filesystem::path root_ = folder_.path();
  fakes::FakeGemini gemini_;
  std::unique_ptr<fakes::TestHooks> hooks_;
};

// The length is measured after trimming, so "  ab  " counts as two characters. A reply is scripted
// even so: a request that slipped through would be answered, and the count of received requests
// would reveal it.
TEST_F(Understand, ShortRequestsAreRefusedWithoutAskingAnyone) {
  answer("{}");
  for (const char* request : {"", "abc", "  ab  ", "\n\t xy \n"}) {
    Result<Json> got = director_understand(request);
    ASSERT_FALSE(got) << request;
    EXPECT_EQ(got.error(), kRequestTooShort);
  }
  EXPECT_TRUE(gemini_.generate_requests().empty());
  EXPECT_EQ(log_text(), "");
  // Four characters are enough, an accented letter counting as one.
  EXPECT_TRUE(director_understand(" ñamé "));
}

// Sends an answer full of values to correct. The count of 25 is brought down to the limit of 20,
// "SEMANA" is lowered to a known period, the unknown weapon becomes null and the foreign key
// "extra" is dropped.
TEST_F(Understand, TheAnswerIsNormalisedAndStamped) {
  answer(R"({"titulo":"Top 🔥","cantidad":25,"arma":"Sniper","periodo":"SEMANA",
             "efectos":[{"cuando":"ultima","sonidos":["fuegos"]}],"pedido":"otro","extra":1})");
  Result<Json> got = director_understand("  las 10 mejores\nde la semana  ");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["titulo"], "Top 🔥");
  EXPECT_EQ((*got)["cantidad"], 20);
  EXPECT_EQ((*got)["arma"], nullptr);
  EXPECT_EQ((*got)["periodo"], "semana");
  // Asking for the fireworks sound alone also brings in these two visuals, and a notice about it
  // goes to the list shown to the player.
  EXPECT_EQ((*got)["efectos"][0]["visuales"], Json({"destello", "zoom"}));
  EXPECT_EQ((*got)["no_entendido"], Json({std::string(kFireworksNotice)}));
  // The model's "pedido" keeps its place after the notices and gets the request.
  std::vector<std::string> keys;
  for (auto& [key, value] : got->items()) keys.push_back(key);
  ASSERT_EQ(keys.size(), 17u);
  EXPECT_EQ(keys[15], "pedido");
  EXPECT_EQ(keys[16], "_modelo");
  // The stored request loses its outer spaces but keeps the inner line break; only the log
  // flattens it.
  EXPECT_EQ((*got)["pedido"], "las 10 mejores\nde la semana");
  EXPECT_EQ((*got)["_modelo"], "gemini-propio");
  EXPECT_FALSE(got->contains("extra"));
  // The log shows the request on one line.
  EXPECT_NE(log_text().find("[DIRECTOR] «las 10 mejores de la semana» → {\"titulo\":\"Top 🔥\""),
            std::string::npos)
      << log_text();
}

TEST_F(Understand, AnAnswerWithoutRecipeKeysGivesTheDefaults) {
  answer(R"({"hola": "mundo"})");
  Result<Json> got = director_understand("algo bonito");
  ASSERT_TRUE(got);
  // The model's name came with the answer and was carried by the
  // normalisation; the request is added after it.
  Json expected = recipe_normalize(Json::object());
  expected["_modelo"] = "gemini-propio";
  expected["pedido"] = "algo bonito";
  EXPECT_EQ(*got, expected);
}

// The 403 is turned into a message about the key by the AI layer, and director_understand must
// hand it on without a prefix or rewording.
TEST_F(Understand, TheAiErrorComesBackWordForWord) {
  gemini_.script("gemini-propio", {fakes::gemini_error(403, "no")});
  Result<Json> got = director_understand("mis bajas de hoy");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "la clave de Gemini no es válida o no tiene permiso (Ajustes → IA)");
}

// One request has three lengths: all 1,500 characters go to the model, 1,000 are stored in the
// recipe and 120 reach the log. The ten-character unit makes the cuts fall after 100 and 12
// repeats.
TEST_F(Understand, TheLongRequestGoesWholeIsKeptCutAndLoggedShorter) {
  answer("{}");
  std::string request;
  for (int i = 0; i < 150; ++i) request += "ñandú baja";  // 1,500 characters
  Result<Json> got = director_understand(request);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["pedido"], first_chars(request, 1000));
  EXPECT_NE(prompt().find("Pedido del jugador: «" + request + "»\n"), std::string::npos);
  const std::string log = log_text();
  EXPECT_NE(log.find("[DIRECTOR] «" + first_chars(request, 120) + "» → {"), std::string::npos);
}

TEST_F(Understand, ThePromptListsTheFirstSixtySongsByName) {
  const fs::path library = root_ / "data" / "musica";
  // The songs are created from last to first, so the order in the prompt can't come from the order
  // of creation. The leading zero makes order by name agree with order by number.
  for (int i = 75; i >= 1; --i) {
    const std::string file = (i < 10 ? "cancion_0" : "cancion_") + std::to_string(i) + ".mp3";
    ASSERT_TRUE(write_file_atomic(library / file, "ID3"));
    if (i == 1) {
      // Only the first song gets a genre file beside it. Its "Metal" must appear in lower case in
      // the prompt, while the other songs show a null genre and no tags.
      ASSERT_TRUE(
          write_file_atomic(library / "cancion_01.genero",
                            R"({"genero": "rock pesado", "etiquetas": ["Metal", "guitar"]})"));
    }
  }
  answer("{}");
  ASSERT_TRUE(director_understand("bajas con rock"));
  const std::string text = prompt();
  const std::string today = local_time_text().substr(0, 10);

  Json list = Json::array();
  list.push_back(Json{{"archivo", "cancion_01.mp3"},
                      {"nombre", "cancion_01.mp3"},
                      {"genero", "rock pesado"},
                      {"etiquetas", {"metal", "guitar"}}});
  // Songs 61 to 75 exist on disk but must be left out of the list.
  for (int i = 2; i <= 60; ++i) {
    const std::string file = (i < 10 ? "cancion_0" : "cancion_") + std::to_string(i) + ".mp3";
    list.push_back(Json{
        {"archivo", file}, {"nombre", file}, {"genero", nullptr}, {"etiquetas", Json::array()}});
  }
  // The expected prompt comes from understand_prompt itself, so this proves only that the right
  // date, request and list were passed in. The literal lines checked below pin the wording.
  EXPECT_EQ(text, understand_prompt(today, "bajas con rock", json_compact(list)));

  // The fixed lines around the three places.
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The checks below go by position, so adding or removing a line in the prompt means updating
  // this count and the indexes. The song list has to stay on a single line for them to hold.
  ASSERT_EQ(lines.size(), 41u);
  EXPECT_EQ(lines[1],
            "jugador. Convierte su pedido en una RECETA. No inventes nada que no pida. Hoy es " +
                today + ".");
  EXPECT_EQ(lines[3], "Pedido del jugador: «bajas con rock»");
  EXPECT_EQ(lines[6], json_compact(list));
  EXPECT_EQ(lines[9], "- cantidad: cuántas BAJAS (kills) junta (1–20). Si no dice número: 5.");
  EXPECT_EQ(lines[29], "  \"inicio\", \"volumen\": 0.75}.");
  EXPECT_EQ(lines[40],
            " \"musica\": null, \"audio_juego\": true, \"voz\": true, \"no_entendido\": []}");
  EXPECT_NE(text.back(), '\n');
}

TEST_F(Understand, AnEmptyLibraryIsAnEmptyList) {
  answer("{}");
  ASSERT_TRUE(director_understand("mis bajas"));
  // The model still gets a valid JSON list when there are no songs, followed directly by the
  // rules.
  EXPECT_NE(prompt().find("null):\n[]\n\nReglas"), std::string::npos);
}

}  // namespace
}  // namespace tlv::director
