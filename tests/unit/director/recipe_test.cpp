/*
 * Checks how loosely written recipe JSON is turned into the one normal form the planner works
 * from, and how a job is identified by that form. Most tests parse a short input, pass it to
 * recipe_normalize and compare the output: unusable values fall back to defaults, lists and texts
 * are cut to their limits, and normalising twice changes nothing. Music files are looked up in the
 * library on disk, so each test that normalises creates a LibraryFolder first. The later tests
 * build on that stability to check director_job_what and the notice about fireworks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "base/files.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/text.h"
#include "common/json.h"
#include "director/internal.h"
#include "support/program_folder.h"

namespace tlv::director {
namespace {

namespace fs = std::filesystem;

// A program folder whose music library holds one song, with another audio
// file in the data folder beside (outside) the library.
struct LibraryFolder {
  // Has to come before root, which is initialised from it.
  test::ProgramFolder folder_{"tlv-director-"};
  const std::filesystem::path root = folder_.path();
  LibraryFolder() {
    // Creates data and musica together, so both folders exist before the two songs are written.
    // The write results are dropped; a failed write of Epica.mp3 would show up as a null archivo
    // in the music cases.
    fs::create_directories(root / "data" / "musica");
    (void)write_file_atomic(root / "data" / "musica" / "Epica.mp3", "ID3");
    (void)write_file_atomic(root / "data" / "fuera.mp3", "ID3");
  }
};

// A typing slip in a test's JSON is reported with its text, but the null returned instead
// normalises to the defaults, so a check that expects defaults could still pass after it.
Json parsed(const char* text) {
  std::optional<Json> value = json_parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

// The fifteen members in their output order. The text is compared whole, so a new member or
// another order has to be changed here too.
constexpr const char* kDefaults =
    R"({"titulo":"","resumen":"","cantidad":5,"orden":"recientes","periodo":"todo",)"
    R"("arma":null,"requiere":[],"formato":"vertical","camara_lenta":true,"efectos":[],)"
    R"("musica":null,"audio_juego":true,"voz":true,"excluir":[],"no_entendido":[]})";

// Held as a std::string so that it can stand beside other texts in the expected arrays.
const std::string kNotice(kFireworksNotice);

TEST(Recipe, AnythingButAnObjectGivesEveryDefaultInOrder) {
  LibraryFolder folder;
  // The last input is an array around a valid object: it is not unwrapped, so its count of 3 has
  // no effect.
  for (const char* input : {"{}", "null", "[]", "7", "\"receta\"", "true", "[{\"cantidad\":3}]"}) {
    EXPECT_EQ(json_compact(recipe_normalize(parsed(input))), kDefaults) << input;
  }
}

// Each row names just the members it is about, and the loop compares those. That lets a row stay
// short, while the check on the number of members still catches one that is lost or added.
TEST(Recipe, Cases) {
  LibraryFolder folder;
  struct Case {
    const char* input;
    const char* expected;  // the members to compare
  };
  // The singular names behave differently. "sonido" is added after the list in "sonidos", which is
  // how explosion_fuerte becomes the fourth sound once fuegos, fourth in its list, has been
  // dropped. "visual" counts only when "visuales" is absent: beside an empty list it is ignored,
  // and the rule, left with neither sound nor visual, disappears. Volumes are held within 0.2 to
  // 2.0 for a rule and 0.05 to 1.5 for music, with 1.0 and 0.75 as defaults.
  for (const Case& c : {
           // Count: 0 -> 1, above 20 -> 20, anything not a whole non-negative number -> 5.
           Case{R"({"cantidad":0})", R"({"cantidad":1})"},
           Case{R"({"cantidad":19})", R"({"cantidad":19})"},
           Case{R"({"cantidad":25})", R"({"cantidad":20})"},
           Case{R"({"cantidad":-3})", R"({"cantidad":5})"},
           Case{R"({"cantidad":5.5})", R"({"cantidad":5})"},
           Case{R"({"cantidad":5.0})", R"({"cantidad":5})"},
           Case{R"({"cantidad":"7"})", R"({"cantidad":5})"},
           Case{R"({"cantidad":18446744073709551615})", R"({"cantidad":20})"},
           Case{R"({"cantidad":1e300})", R"({"cantidad":5})"},
           // Closed lists: trimmed and lower-cased, else the default.
           Case{R"({"orden":"  MEJORES \n"})", R"({"orden":"mejores"})"},
           Case{R"({"orden":"best"})", R"({"orden":"recientes"})"},
           Case{R"({"periodo":"Semana","formato":"HORIZONTAL"})",
                R"({"periodo":"semana","formato":"horizontal"})"},
           Case{R"({"periodo":["hoy"],"formato":1})", R"({"periodo":"todo","formato":"vertical"})"},
           Case{R"({"arma":"Francotirador"})", R"({"arma":"francotirador"})"},
           Case{R"({"arma":"otra"})", R"({"arma":null})"},
           Case{R"({"arma":"sniper"})", R"({"arma":null})"},
           Case{R"({"arma":["fusil"]})", R"({"arma":null})"},
           // Names: one text reads as a list; repeats and unknown names skipped.
           Case{R"({"requiere":"headshot"})", R"({"requiere":["headshot"]})"},
           Case{R"({"requiere":["multibaja","HEADSHOT","multibaja","rapido",3]})",
                R"({"requiere":["multibaja","headshot"]})"},
           Case{R"({"requiere":{"headshot":true}})", R"({"requiere":[]})"},
           // Switches: only a JSON false turns them off.
           Case{R"({"camara_lenta":false,"audio_juego":false,"voz":false})",
                R"({"camara_lenta":false,"audio_juego":false,"voz":false})"},
           Case{R"({"camara_lenta":"false","audio_juego":0,"voz":null})",
                R"({"camara_lenta":true,"audio_juego":true,"voz":true})"},
           // Texts: one line, trimmed, cut by characters.
           Case{R"({"titulo":"  Las mejores\r\nbajas  "})", R"({"titulo":"Las mejores  bajas"})"},
           Case{R"({"titulo":7,"resumen":["x"]})", R"({"titulo":"","resumen":""})"},
           // Effect rules: four sounds at most, and fireworks only from the first three names.
           Case{R"({"efectos":[{"sonidos":["golpe","whoosh","explosion","fuegos"],)"
                R"("sonido":"explosion_fuerte"}]})",
                R"({"efectos":[{"cuando":"baja","sonidos":["golpe","whoosh","explosion",)"
                R"("explosion_fuerte"],"visuales":[],"volumen":1.0}],"no_entendido":[]})"},
           Case{R"({"efectos":[{"cuando":"Headshot","sonidos":"golpe","sonido":"GOLPE"}]})",
                R"({"efectos":[{"cuando":"headshot","sonidos":["golpe"],"visuales":[],)"
                R"("volumen":1.0}]})"},
           Case{R"({"efectos":[{"cuando":"nunca","visuales":["zoom","zoom","brillo"]}]})",
                R"({"efectos":[{"cuando":"baja","sonidos":[],"visuales":["zoom"],"volumen":1.0}]})"},
           Case{R"({"efectos":[{"visual":"Zoom"}]})",
                R"({"efectos":[{"cuando":"baja","sonidos":[],"visuales":["zoom"],"volumen":1.0}]})"},
           Case{R"({"efectos":[{"visuales":[],"visual":"zoom"}]})", R"({"efectos":[]})"},
           Case{R"({"efectos":[{"visuales":"sacudida","visual":"zoom"}]})",
                R"({"efectos":[{"cuando":"baja","sonidos":[],"visuales":["sacudida"],)"
                R"("volumen":1.0}]})"},
           Case{R"({"efectos":[{"cuando":"headshot"}]})", R"({"efectos":[]})"},
           Case{R"({"efectos":{"cuando":"baja","sonidos":["golpe"]}})", R"({"efectos":[]})"},
           // Volumes are clamped; a text takes the default.
           Case{R"({"efectos":[{"sonidos":["golpe"],"volumen":0},{"sonidos":["golpe"],"volumen":3},)"
                R"({"sonidos":["golpe"],"volumen":"alto"},{"sonidos":["golpe"],"volumen":-1e308}]})",
                R"({"efectos":[{"cuando":"baja","sonidos":["golpe"],"visuales":[],"volumen":0.2},)"
                R"({"cuando":"baja","sonidos":["golpe"],"visuales":[],"volumen":2.0},)"
                R"({"cuando":"baja","sonidos":["golpe"],"visuales":[],"volumen":1.0},)"
                R"({"cuando":"baja","sonidos":["golpe"],"visuales":[],"volumen":0.2}]})"},
           // Music: only with a text genre or file; the file only when it is a library song.
           Case{R"({"musica":{"busqueda":"epica"}})", R"({"musica":null})"},
           Case{R"({"musica":"epica"})", R"({"musica":null})"},
           Case{R"({"musica":{"archivo":"NoExiste.mp3"}})",
                R"({"musica":{"genero":"","archivo":null,"sincronizar":"primer_impacto","volumen":0.75}})"},
           Case{R"({"musica":{"genero":" Épica\nrock ","archivo":"Epica.mp3","sincronizar":"INICIO",)"
                R"("volumen":0,"extra":1}})",
                R"({"musica":{"genero":"Épica rock","archivo":"Epica.mp3","sincronizar":"inicio",)"
                R"("volumen":0.05}})"},
           Case{R"({"musica":{"genero":"rock","volumen":9,"sincronizar":"drop"}})",
                R"({"musica":{"genero":"rock","archivo":null,"sincronizar":"primer_impacto",)"
                R"("volumen":1.5}})"},
           // A song name that leaves the library is refused by its name.
           Case{R"({"musica":{"archivo":"../fuera.mp3"}})",
                R"({"musica":{"genero":"","archivo":null,"sincronizar":"primer_impacto","volumen":0.75}})"},
           Case{R"({"musica":{"genero":"x","archivo":"..\\fuera.mp3"}})", R"({"musica":{"archivo":null}})"},
           Case{R"({"musica":{"genero":"x","archivo":"musica/Epica.mp3"}})",
                R"({"musica":{"archivo":null}})"},
           Case{R"({"musica":{"genero":"x","archivo":"C:Epica.mp3"}})", R"({"musica":{"archivo":null}})"},
           Case{R"({"musica":{"genero":"x","archivo":".."}})", R"({"musica":{"archivo":null}})"},
           Case{R"({"musica":{"genero":"x","archivo":""}})", R"({"musica":{"archivo":null}})"},
           // Kept lists: texts only, excluded keys unchanged.
           Case{R"({"excluir":[" 2026-12-01/Bajas/a.mp4#12.3 ",5,null,"b#1.0"]})",
                R"({"excluir":[" 2026-12-01/Bajas/a.mp4#12.3 ","b#1.0"]})"},
           Case{R"({"excluir":"a#1.0","no_entendido":"todo"})", R"({"excluir":[],"no_entendido":[]})"},
           Case{R"({"no_entendido":["a","b",1,"c","d","e","f","g"]})",
                R"({"no_entendido":["a","b","c","d","e","f"]})"},
           // Request and model carried unchanged, after the notices; unknown keys dropped.
           Case{R"({"_modelo":{"m":1},"pedido":"  diez\nbajas ","otro":1})",
                R"({"no_entendido":[],"pedido":"  diez\nbajas ","_modelo":{"m":1}})"},
       }) {
    const Json input = parsed(c.input);
    const Json expected = parsed(c.expected);
    const Json out = recipe_normalize(input);
    for (const auto& [key, value] : expected.items()) {
      // An expected musica with a single member is shorthand for checking the archivo alone; a
      // full comparison would fail on the genre and the other members that the row leaves out.
      if (key == "musica" && value.is_object() && value.size() == 1) {
        EXPECT_EQ(out[key]["archivo"], value["archivo"]) << c.input;
        continue;
      }
      EXPECT_EQ(out[key], value) << c.input << " -> " << key << ": " << json_compact(out[key]);
    }
    // Every key is present; the two carried keys only when given.
    EXPECT_EQ(out.size(), 15u + input.contains("pedido") + input.contains("_modelo")) << c.input;
    EXPECT_FALSE(out.contains("otro"));
  }
}

// Each rule with fireworks gets destello and zoom after its own visuals, without repeating one it
// has: ["zoom"] becomes ["zoom","destello"], and the third rule already has both and keeps its
// order. Three such rules still give one notice, placed after the request's own note.
TEST(Recipe, FireworksAddFlashAndZoomAndOneNoticeAtTheEnd) {
  LibraryFolder folder;
  const Json out = recipe_normalize(parsed(
      R"({"no_entendido":["subir a TikTok"],"efectos":[)"
      R"({"cuando":"ultima","sonidos":["fuegos"],"visuales":["sacudida"]},)"
      R"({"cuando":"primera","sonido":"fuegos","visuales":["zoom"]},)"
      R"({"sonidos":["fuegos"],"visuales":["destello","zoom","sacudida"]}]})"));
  EXPECT_EQ(json_compact(out["efectos"]),
            R"([{"cuando":"ultima","sonidos":["fuegos"],"visuales":["sacudida","destello","zoom"],)"
            R"("volumen":1.0},{"cuando":"primera","sonidos":["fuegos"],"visuales":["zoom","destello"],)"
            R"("volumen":1.0},{"cuando":"baja","sonidos":["fuegos"],)"
            R"("visuales":["destello","zoom","sacudida"],"volumen":1.0}])");
  EXPECT_EQ(out["no_entendido"], Json::array({"subir a TikTok", kNotice}));
}

TEST(Recipe, OnlyTheFirstEightRulesAreLookedAt) {
  LibraryFolder folder;
  Json input = {{"efectos", Json::array()}};
  // Eight entries that yield no rule, empty objects and plain numbers in turn. The valid ninth is
  // still ignored, so the limit counts the entries given and not the rules kept.
  for (int i = 0; i < 8; ++i) input["efectos"].push_back(i % 2 ? Json(i) : Json::object());
  input["efectos"].push_back({{"sonidos", {"golpe"}}});
  EXPECT_EQ(recipe_normalize(input)["efectos"], Json::array());

  // 10,000 rules, 10,000 excluded keys and long notes stay bounded.
  Json big = {{"efectos", Json::array()}, {"excluir", Json::array()}, {"no_entendido", Json::array()}};
  // The volumes rise with i and the keys carry their number, so the input has no two equal rules
  // or keys and the sizes below come from the limits, not from dropping repeats.
  for (int i = 0; i < 10'000; ++i) {
    big["efectos"].push_back({{"sonidos", {"golpe"}}, {"volumen", i}});
    big["excluir"].push_back("k#" + std::to_string(i) + ".0");
    big["no_entendido"].push_back(std::string(200, 'n'));
  }
  const Json out = recipe_normalize(big);
  EXPECT_EQ(out["efectos"].size(), 8u);
  EXPECT_EQ(out["excluir"].size(), 200u);
  // Key 199 in the last place shows that the first 200 are kept, in their order.
  EXPECT_EQ(out["excluir"][199], "k#199.0");
  // The notes are identical and all six places are filled, so notes are not freed of repeats as
  // names are. Each is cut from 200 to 160 characters.
  EXPECT_EQ(out["no_entendido"], Json::array({std::string(160, 'n'), std::string(160, 'n'),
                                              std::string(160, 'n'), std::string(160, 'n'),
                                              std::string(160, 'n'), std::string(160, 'n')}));
}

// The letter ñ takes two bytes in UTF-8 and the euro sign three. The title is cut to 90
// characters, which is 180 bytes, and the note to 160, which is 480; cutting by bytes could split
// a character and leave invalid text.
TEST(Recipe, TextsAreCutByCharactersNotBytes) {
  LibraryFolder folder;
  std::string title;
  for (int i = 0; i < 100; ++i) title += "ñ";
  std::string note;
  for (int i = 0; i < 200; ++i) note += "€";
  const Json out = recipe_normalize(
      {{"titulo", title}, {"resumen", std::string(400, 'r')}, {"no_entendido", {note}},
       {"musica", {{"genero", std::string(70, 'g')}}}});
  EXPECT_EQ(out["titulo"], first_chars(title, 90));
  EXPECT_EQ(out["titulo"].get<std::string>().size(), 180u);
  EXPECT_EQ(out["resumen"], std::string(300, 'r'));
  EXPECT_EQ(out["no_entendido"][0].get<std::string>().size(), 480u);
  EXPECT_EQ(out["musica"]["genero"], std::string(60, 'g'));
}

// Values that text never carries but a recipe built in the program could.
TEST(Recipe, NonFiniteAndSignedNumbers) {
  LibraryFolder folder;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN cannot be clamped, since each comparison with it is false, so it takes the default: 1.0
  // for a rule and 0.75 for music. Infinity does compare and is clamped to the upper limit of 2.0.
  const Json out = recipe_normalize(
      {{"cantidad", 7},
       {"efectos", {{{"sonidos", {"golpe"}}, {"volumen", nan}}, {{"sonidos", {"golpe"}}, {"volumen", inf}}}},
       {"musica", {{"genero", "rock"}, {"volumen", nan}}}});
  EXPECT_EQ(out["cantidad"], 7);
  EXPECT_EQ(out["efectos"][0]["volumen"], 1.0);
  EXPECT_EQ(out["efectos"][1]["volumen"], 2.0);
  EXPECT_EQ(out["musica"]["volumen"], 0.75);
  // A count has no lower clamp for these: -1 and infinity are not whole non-negative numbers and
  // give 5, whereas 0 would give 1.
  EXPECT_EQ(recipe_normalize({{"cantidad", -1}})["cantidad"], 5);
  EXPECT_EQ(recipe_normalize({{"cantidad", inf}})["cantidad"], 5);
}

TEST(Recipe, InputIsNotChangedAndOutputIsStable) {
  LibraryFolder folder;
  // This input touches the parts that normalising adds to: the fireworks rule gains two visuals
  // and a notice, and the music object gains its missing members. A second pass must find them
  // there and add nothing.
  const Json input = parsed(
      R"({"orden":" MEJORES","efectos":[{"sonidos":["fuegos"]}],"musica":{"archivo":"Epica.mp3"}})");
  const Json copy = input;
  const Json once = recipe_normalize(input);
  EXPECT_EQ(input, copy);
  // A normalised recipe normalises to itself, its notice included.
  EXPECT_EQ(once["no_entendido"], Json::array({kNotice}));
  // director_job_what relies on one recipe having one form; if a second pass changed something, a
  // plan's recipe sent back would look like another montage.
  EXPECT_EQ(recipe_normalize(once), once);
}

// The page sends the plan's recipe back on every change: six re-plans still
// show the notice once, after the request's own notes.
TEST(Recipe, ReplansKeepOneNotice) {
  LibraryFolder folder;
  Json recipe = parsed(
      R"({"no_entendido":["subir a TikTok"],"efectos":[{"sonidos":["fuegos"]}]})");
  // The output is fed back in, so from the second pass on the input already carries the notice.
  // Appending without looking would end with six of them.
  for (int i = 0; i < 6; ++i) recipe = recipe_normalize(recipe);
  EXPECT_EQ(recipe["no_entendido"], Json::array({"subir a TikTok", kNotice}));

  // Six notes of the request and the notice: the notes stay, the notice once.
  Json full = parsed(R"({"no_entendido":["a","b","c","d","e","f"],"efectos":[{"sonido":"fuegos"}]})");
  // The notice is kept outside the limit of six notes, which gives seven entries. If it took one
  // of the six places, a note of the request would be lost.
  for (int i = 0; i < 6; ++i) full = recipe_normalize(full);
  EXPECT_EQ(full["no_entendido"], Json::array({"a", "b", "c", "d", "e", "f", kNotice}));

  // Fireworks taken out of the rules: the notice goes with them.
  recipe["efectos"] = parsed(R"([{"sonidos":["golpe"]}])");
  EXPECT_EQ(recipe_normalize(recipe)["no_entendido"], Json::array({"subir a TikTok"}));
}

// A director job is known by the recipe its plan is made from, however the
// recipe was written: another title, count, rule, song choice, left-out kill,
// shape or period is another montage.
TEST(Recipe, DirectorJobIsKnownByTheRecipeItPlans) {
  LibraryFolder folder;
  const Json base = parsed(
      R"({"titulo":"Mis bajas","cantidad":3,"periodo":"todo","formato":"vertical",)"
      R"("efectos":[{"cuando":"headshot","sonidos":["golpe"],"visuales":["zoom"]}],)"
      R"("musica":{"genero":"rock"},"excluir":["d/Bajas/a.mp4#2.0"]})");
  // The reference for the comparisons below. It leaves out slow motion and game audio, so these
  // stand at their default of true and setting either to false must count as a change.
  const jobs::JobWhat made = director_job_what(base);
  EXPECT_EQ(made.forma, "vertical");
  EXPECT_TRUE(made.clips.empty());
  // Two jobs are the same when both the shape and the content text agree.
  const auto same = [&](const Json& other) {
    const jobs::JobWhat what = director_job_what(other);
    return what.forma == made.forma && what.contenido == made.contenido;
  };
  // Written otherwise: members in another order, closed names in capitals
  // with blanks, defaults spelt out.
  EXPECT_TRUE(same(parsed(
      R"({"excluir":["d/Bajas/a.mp4#2.0"],"musica":{"genero":"rock"},"periodo":" TODO ",)"
      R"("efectos":[{"visuales":["Zoom"],"sonidos":["golpe"],"cuando":"headshot"}],)"
      R"("cantidad":3,"titulo":"Mis bajas","voz":true,"orden":"recientes"})")));
  // Each value is JSON text that replaces one member of base, so a failure points to the single
  // member that does not reach the job's identity.
  const struct {
    const char* member;
    const char* value;
  } others[] = {
      {"titulo", R"("Otras bajas")"},
      {"cantidad", "4"},
      {"efectos", R"([{"cuando":"baja","sonidos":["golpe"],"visuales":["zoom"]}])"},
      {"musica", R"({"genero":"cumbia"})"},
      {"excluir", "[]"},
      {"formato", R"("horizontal")"},
      {"periodo", R"("semana")"},
      {"camara_lenta", "false"},
      {"audio_juego", "false"},
  };
  for (const auto& other : others) {
    Json changed = base;
    changed[other.member] = parsed(other.value);
    EXPECT_FALSE(same(changed)) << other.member;
  }
  EXPECT_EQ(director_job_what(parsed(R"({"formato":"horizontal"})")).forma, "horizontal");
  // A period that counts from today makes another plan another day.
  const std::string today = local_time_text().substr(0, 10);
  // The same recipe with "hoy" selects other clips tomorrow, so the day is added as a last line of
  // the content. Without it, tomorrow's job would be taken for today's.
  EXPECT_TRUE(director_job_what(parsed(R"({"periodo":"hoy"})")).contenido.ends_with("\n" + today));
  EXPECT_EQ(made.contenido.find(today), std::string::npos);
}

TEST(Recipe, ClosedListHelpers) {
  // Trimming covers the no-break space as well as the tab. A blank inside the word is not removed,
  // so "ho y" on the next line matches nothing and gives the fallback.
  EXPECT_EQ(allowed_value_pick(Json("\u00a0Hoy\t"), kPeriods, "todo"), "hoy");
  EXPECT_EQ(allowed_value_pick(Json("ho y"), kPeriods, "todo"), "todo");
  EXPECT_EQ(allowed_value_pick(Json(nullptr), kPeriods, "todo"), "todo");
  // The repeat "ZOOM" uses up none of the limit of 2: destello still gets in, and sacudida, though
  // valid, comes too late.
  EXPECT_EQ(allowed_names_filter(Json::array({"zoom", "ZOOM", " destello", "sacudida"}), kVisuals, 2),
            (std::vector<std::string>{"zoom", "destello"}));
  EXPECT_TRUE(allowed_names_filter(Json(3), kVisuals, 3).empty());
}

}  // namespace
}  // namespace tlv::director
