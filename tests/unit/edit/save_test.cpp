/*
 * Posts edit bodies to edit_save and checks what is refused, what is cleaned up and what ends up
 * on disk. Most tests go through the Save fixture, which saves for one clip and reads the stored
 * JSON back raw, so they see the written members and not a parsed edit. Later tests follow the
 * stamp: edit_stamp names the stored edit, and a save, removal or reset that carries another stamp
 * is refused while an edit is stored. The rest cover parallel writers, damaged files that are
 * moved aside, and the log line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include <cmath>
#include <limits>
#include <thread>

#include "base/files.h"
#include "base/folders.h"
#include "edit/edit.h"
#include "support.h"

namespace tlv::edit {
namespace {

using testing::clip_in;
using testing::default_slow;
using testing::kill_at;

class Save : public ::testing::Test {
 protected:
  // The 30 s default matters to the expected values: pieces and slow parts are clipped to it, and
  // the proposal is computed for it.
  Status save(const Json& body, double duration = 30) {
    return edit_save(clip, body, duration, default_slow());
  }
  // Reads the file itself, without edit_load, so that rounding, key order and flags can be checked
  // as written. A file that cannot be read gives a null Json, which then fails the comparisons
  // instead of throwing here.
  Json stored() { return json_read_file(edit_path(clip.id)).value_or(Json()); }

  testing::TempFolder tmp;
  clips::ClipRecord clip = clip_in(tmp.path());
};

// Turns a proposal back into the list a client would post, with every time moved by shift, to test
// how far an edit may drift and still count as the proposal.
Json pieces_of(const EditRecord& edit, double shift = 0) {
  Json out = Json::array();
  for (const EditPiece& p : edit.piezas) {
    out.push_back(Json{{"a", p.a + shift}, {"b", p.b + shift}, {"on", p.on}});
  }
  return out;
}

Json slow_of(const EditRecord& edit, double shift = 0) {
  Json out = Json::array();
  for (const EditSlowPart& p : edit.lentos) {
    out.push_back(Json{{"a", p.a + shift}, {"b", p.b + shift}, {"evento", p.evento}});
  }
  return out;
}

TEST_F(Save, RefusedBodiesWriteNothing) {
  struct Case {
    const char* body;
    double duration;
    const char* error;
  };
  // The first three rows lack a list of pieces; the others have one but keep under half a second
  // once items that are off, wrongly typed or outside the clip are left out. A negative or NaN
  // duration leaves no room for any piece.
  const Case cases[] = {
      {R"({})", 30, "faltan los pedazos"},
      {R"({"piezas":{"a":0,"b":5}})", 30, "faltan los pedazos"},
      {R"({"piezas":"0-5"})", 30, "faltan los pedazos"},
      {R"({"piezas":[{"a":0,"b":0.4}]})", 30, "Deja al menos un pedazo de medio segundo"},
      {R"({"piezas":[{"a":0,"b":5,"on":false}]})", 30, "Deja al menos un pedazo de medio segundo"},
      {R"({"piezas":[{"a":"0","b":"5"},[0,5],7]})", 30, "Deja al menos un pedazo de medio segundo"},
      {R"({"piezas":[{"a":0,"b":5}]})", -4, "Deja al menos un pedazo de medio segundo"},
      {R"({"piezas":[{"a":0,"b":5}]})", std::numeric_limits<double>::quiet_NaN(),
       "Deja al menos un pedazo de medio segundo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Status result = save(Json::parse(c.body), c.duration);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(edit_path(clip.id)));
  }
  // Exactly half a second is enough. The limit is not asked of each piece: PostedListsAreBounded
  // saves pieces of 0.05 s.
  EXPECT_TRUE(save(Json::parse(R"({"piezas":[{"a":0,"b":0.5}]})")));
}

TEST_F(Save, PiecesAreClippedSortedAndDropped) {
  // With a 10 s clip, 5 to 4 is dropped as reversed, and 9.97 to 12 is clipped to 0.03 s and
  // dropped as too short. The start at -3 becomes 0, 6.12345 is rounded to 6.123, and an "on" that
  // is not a boolean counts as true. Pieces that are off are stored too.
  ASSERT_TRUE(save(Json::parse(R"({"piezas":[
      {"a":5,"b":4},{"a":9.97,"b":12},{"a":4,"b":6.12345,"on":"x"},{"a":-3,"b":2,"on":false},
      {"a":2,"b":4,"on":true}]})"),
                   10));
  const Json want = Json::parse(R"([{"a":0,"b":2,"on":false},{"a":2,"b":4,"on":true},
                                    {"a":4,"b":6.123,"on":true}])");
  EXPECT_EQ(stored()["piezas"], want);
  EXPECT_EQ(stored()["v"], 2);
  EXPECT_EQ(stored()["clip"], clip.id);
}

TEST_F(Save, SlowPartsAreOrderedBoundedAndMerged) {
  struct Case {
    const char* lentos;
    const char* want;
  };
  // Reversed ends are swapped here, whereas a reversed piece is dropped. A part lasts at most 12
  // s, so 2 to 20 ends at 14, and one of 0.15 s stays while 0.1 s goes. The part from 29.9 is
  // clipped at the clip's end, 30, and falls under that minimum. Labels join in order of start,
  // not as posted, hence "A + B". The "t" form that edit_parse reads is not accepted in a posted
  // body.
  const Case cases[] = {
      {R"([{"a":8,"b":3,"evento":"x"}])", R"([{"a":3,"b":8,"evento":"x"}])"},
      {R"([{"a":2,"b":20}])", R"([{"a":2,"b":14,"evento":""}])"},
      {R"([{"a":1,"b":1.15}])", R"([{"a":1,"b":1.15,"evento":""}])"},
      {R"([{"a":1,"b":1.1}])", R"([])"},
      {R"([{"a":1.5,"b":3,"evento":"B"},{"a":1,"b":2,"evento":"A"}])",
       R"([{"a":1,"b":3,"evento":"A + B"}])"},
      {R"([{"a":29.9,"b":45}])", R"([])"},
      {R"([{"a":"1","b":2},{"t":5},{"a":1.23456,"b":2.00049,"evento":5}])",
       R"([{"a":1.235,"b":2.0,"evento":""}])"},
      {R"({"a":1,"b":2})", R"([])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lentos);
    Json body = Json::parse(R"({"piezas":[{"a":0,"b":30}]})");
    body["lentos"] = Json::parse(c.lentos);
    ASSERT_TRUE(save(body));
    EXPECT_EQ(stored()["lentos"], Json::parse(c.want));
  }
}

TEST_F(Save, FlagsCompareWithTheProposal) {
  clip.kills = {kill_at(20)};
  // For a kill at 20 in a 30 s clip the pieces are 0 to 17 off, 17 to 22.5 on and 22.5 to 30 off,
  // with one slow part from 19 to 20.35.
  const EditRecord proposal = auto_slow_windows(clip, 30, default_slow());
  ASSERT_EQ(proposal.piezas.size(), 3u);
  ASSERT_EQ(proposal.lentos.size(), 1u);
  struct Case {
    const char* name;
    Json pieces;
    Json slow;
    bool piezas_auto;
    bool lentos_auto;
  };
  // Moves only the end of the kept piece, from 22.5 to 22.53. That is past the tolerance, which
  // lies between the 0.01 s and 0.03 s tried here.
  Json end_moved = pieces_of(proposal);
  end_moved[1]["b"] = end_moved[1]["b"].get<double>() + 0.03;
  Json switched = pieces_of(proposal);
  switched[0]["on"] = true;
  // The two flags are judged apart: a changed piece leaves lentos_auto true, and missing slow
  // parts leave piezas_auto true.
  const Case cases[] = {
      {"every time 0.01 s off", pieces_of(proposal, 0.01), slow_of(proposal, 0.01), true, true},
      {"one end 0.03 s off", end_moved, slow_of(proposal), false, true},
      {"one piece switched on", switched, slow_of(proposal), false, true},
      {"no slow parts while the proposal has one", pieces_of(proposal), Json::array(), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save(Json{{"piezas", c.pieces}, {"lentos", c.slow}}));
    EXPECT_EQ(stored()["piezas_auto"], c.piezas_auto);
    EXPECT_EQ(stored()["lentos_auto"], c.lentos_auto);
  }
  // Without kills the proposal is the whole clip with no slow parts, so a body that posts no
  // "lentos" at all still matches it.
  clip.kills.clear();
  ASSERT_TRUE(save(Json::parse(R"({"piezas":[{"a":0,"b":30}]})")));
  EXPECT_EQ(stored()["lentos_auto"], true);
  EXPECT_EQ(stored()["piezas_auto"], true);
}

TEST_F(Save, SwitchesAndMusic) {
  // Only a.mp3 exists on disk. The edit keeps songs whose file is missing, but the licence checks
  // below depend on this difference.
  testing::write_text(data_dir() / "musica" / "a.mp3", "ID3");
  Json body = Json::parse(R"({"piezas":[{"a":0,"b":30}],"microfono":"sí","juego":false,
      "musica":[{"archivo":"a.mp3","vol":0.876,"desde":12.34567,"origen":"jamendo"},
                {"archivo":"x:y.mp3"},
                {"archivo":"missing.mp3","credito":"Someone"},
                {"archivo":"b.mp3"},{"archivo":"c.mp3"},{"archivo":"d.mp3"}]})");
  ASSERT_TRUE(save(body));
  const Json file = stored();
  // A switch that is not a boolean is stored as null, which keeps "not set" apart from false.
  EXPECT_TRUE(file["microfono"].is_null());
  EXPECT_EQ(file["juego"], false);
  // The list stops at four songs. "x:y.mp3" is refused for its name and takes no place, so a,
  // missing, b and c stay and d is left out.
  ASSERT_EQ(file["musica"].size(), 4u);
  EXPECT_EQ(file["musica"][0]["vol"], 0.88);
  EXPECT_EQ(file["musica"][0]["desde"], 12.346);
  EXPECT_EQ(file["musica"][1]["archivo"], "missing.mp3");
  EXPECT_EQ(file["musica"][3]["archivo"], "c.mp3");
  std::vector<std::string> keys;
  for (const auto& [key, value] : file["musica"][0].items()) keys.push_back(key);
  // The order of the members is part of what is checked, here and for the whole file below.
  EXPECT_EQ(keys, (std::vector<std::string>{"archivo", "nombre", "desde", "vol", "on", "origen",
                                            "credito", "fundido", "partes"}));
  keys.clear();
  for (const auto& [key, value] : file.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "clip", "guardado", "lentos_auto", "piezas_auto",
                                            "piezas", "lentos", "microfono", "juego", "musica"}));
  EXPECT_EQ(json_read_file(data_dir() / "musica" / "a.licencia"),
            Json::parse(R"({"origen":"jamendo","credito":""})"));
  // This song was posted with a credit, but no licence file is made for a song that is not there.
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "musica" / "missing.licencia"));
}

TEST_F(Save, LicenceSidecarKeepsItsOtherMembers) {
  const auto song = data_dir() / "musica" / "lluvia_0a1b2c3d.mp3";
  testing::write_text(song, "ID3");
  const auto sidecar = data_dir() / "musica" / "lluvia_0a1b2c3d.licencia";
  testing::write_text(sidecar, R"j({"origen":"openverse","credito":"Lluvia by A (CC BY)",
      "licencia":"CC BY 4.0","tipo":"credito","licencia_url":"https://x/l","pagina":"https://x/p",
      "fuente":"Openverse","fecha":"2026-12-01 10:00:00"})j");
  struct Case {
    const char* origen;
    const char* credito;
    const char* want_origen;
    const char* want_credito;
  };
  // Both members are written as posted: an emptied one is stored empty,
  // not left as it was.
  const Case cases[] = {
      {"", "Lluvia by A, CC BY 4.0", "", "Lluvia by A, CC BY 4.0"},
      {"jamendo", "", "jamendo", ""},
      {"openverse", "Lluvia de A", "openverse", "Lluvia de A"},
      // An item with neither writes nothing: the last values stay.
      {"", "", "openverse", "Lluvia de A"},
  };
  // The rows build on each other through the one sidecar: the last expects what the third wrote,
  // so their order matters.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origen);
    Json body = Json::parse(R"({"piezas":[{"a":0,"b":30}]})");
    body["musica"] = Json::array(
        {Json{{"archivo", "lluvia_0a1b2c3d.mp3"}, {"origen", c.origen}, {"credito", c.credito}}});
    ASSERT_TRUE(save(body));
    const Json licence = json_read_file(sidecar).value_or(Json());
    EXPECT_EQ(licence["origen"], c.want_origen);
    EXPECT_EQ(licence["credito"], c.want_credito);
    EXPECT_EQ(licence["licencia"], "CC BY 4.0");
    EXPECT_EQ(licence["tipo"], "credito");
    EXPECT_EQ(licence["pagina"], "https://x/p");
    EXPECT_EQ(licence["fuente"], "Openverse");
    EXPECT_EQ(licence["fecha"], "2026-12-01 10:00:00");
    // The two members are replaced in place, so "origen" is still the first and is not moved
    // behind the others.
    EXPECT_EQ(licence.begin().key(), "origen");
  }
}

TEST_F(Save, PostedListsAreBounded) {
  Json pieces = Json::array();
  Json slow = Json::array();
  // The slow parts start 0.001 s apart and last 1 s, so they overlap and merge into one whose
  // label lists each part that was read. That label shows where reading stopped.
  for (int i = 0; i < 2000; ++i) {
    pieces.push_back(Json{{"a", i * 0.1}, {"b", i * 0.1 + 0.05}});
    slow.push_back(
        Json{{"a", 1 + i * 0.001}, {"b", 2 + i * 0.001}, {"evento", "E" + std::to_string(i)}});
  }
  // The clip is 300 s long so that the item limit does the cutting. At the default 30 s only about
  // 300 of these pieces would fit, and the clip's end would hide the limit.
  ASSERT_TRUE(save(Json{{"piezas", pieces}, {"lentos", slow}}, 300));
  const Json file = stored();
  EXPECT_EQ(file["piezas"].size(), kMaxPostedItems);
  ASSERT_EQ(file["lentos"].size(), 1u);
  const std::string label = file["lentos"][0]["evento"];
  // E399 is in and E400 is not, so the first 400 items are kept and the rest ignored.
  EXPECT_NE(label.find("E399"), std::string::npos);
  EXPECT_EQ(label.find("E400"), std::string::npos);
}

TEST_F(Save, ConcurrentSavesLeaveOneWholeFile) {
  Json long_body = Json::parse(R"({"piezas":[],"lentos":[]})");
  // 300 pieces stay under the item limit and end at 29.98, inside the 30 s clip, so a whole long
  // save stores exactly 300.
  for (int i = 0; i < 300; ++i) {
    long_body["piezas"].push_back(Json{{"a", i * 0.1}, {"b", i * 0.1 + 0.08}});
  }
  const Json short_body = Json::parse(R"({"piezas":[{"a":0,"b":30}]})");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // Odd threads write the long body and even ones the short. Neither has a base, so no save is
    // refused as stale whatever the order. A failed ASSERT in here ends only its own thread's
    // loop.
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(edit_save(clip, t % 2 ? long_body : short_body, 30, default_slow()));
      }
    });
  }
  for (auto& w : writers) w.join();
  const Json file = stored();
  ASSERT_TRUE(file.is_object());
  // Either writer may come last, but the file must be wholly one body; any other count would mean
  // a mix.
  EXPECT_TRUE(file["piezas"].size() == 1u || file["piezas"].size() == 300u);
  std::size_t leftovers = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir() / "ediciones")) {
    // Counts files in the folder that do not end in .json, such as a temporary file a save had
    // left behind.
    leftovers += entry.path().extension() != ".json";
  }
  EXPECT_EQ(leftovers, 0u);
}

TEST_F(Save, AnEditMadeFromAnOlderStoredOneIsRefused) {
  EXPECT_EQ(edit_stamp(clip.id), "");
  // An empty base means "made when nothing was stored", which is true at this point; the same base
  // is refused a few lines on, once an edit exists.
  ASSERT_TRUE(save(Json::parse(R"({"piezas":[{"a":0,"b":2}],"base":""})")));
  const std::string first = edit_stamp(clip.id);
  ASSERT_EQ(first.size(), 16u);
  // The raw bytes are kept because a refused save must not rewrite the file even with equal
  // content.
  const std::string bytes = testing::read_text(edit_path(clip.id));

  struct Case {
    const char* base;
    bool saved;
  };
  // Named as none stored, or as another stored edit: refused, nothing written.
  for (const Case c : {Case{"", false}, Case{"0123456789abcdef", false}}) {
    Json body = Json::parse(R"({"piezas":[{"a":0,"b":5}]})");
    body["base"] = c.base;
    auto saved = save(body);
    ASSERT_FALSE(saved) << c.base;
    EXPECT_EQ(saved.error(), kStaleEdit);
    EXPECT_EQ(testing::read_text(edit_path(clip.id)), bytes);
  }
  // The base names the edit now stored, so this save passes and changes the stamp, which makes the
  // first one stale.
  ASSERT_TRUE(save(Json{{"piezas", Json::parse(R"([{"a":0,"b":5}])")}, {"base", first}}));
  const std::string second = edit_stamp(clip.id);
  EXPECT_NE(second, first);
  // A save made from the first edit cannot come back over the second.
  EXPECT_FALSE(save(Json{{"piezas", Json::parse(R"([{"a":0,"b":3}])")}, {"base", first}}));
  // A base that is not text cannot be compared: refused, as is a reset
  // made from one, and nothing changes.
  const std::string kept = testing::read_text(edit_path(clip.id));
  // A null base is refused too; it is not the same as leaving the member out, which the save
  // further down does.
  for (const char* base : {"7", "null", "[]", "{}", "true"}) {
    Json body = Json::parse(R"({"piezas":[{"a":0,"b":3}]})");
    body["base"] = Json::parse(base);
    auto saved = save(body);
    ASSERT_FALSE(saved) << base;
    EXPECT_EQ(saved.error(), kBaseNotText);
    auto reset = edit_reset(clip.id, Json{{"base", Json::parse(base)}});
    ASSERT_FALSE(reset) << base;
    EXPECT_EQ(reset.error(), kBaseNotText);
    EXPECT_EQ(testing::read_text(edit_path(clip.id)), kept);
  }
  // A body without a base replaces what is stored.
  ASSERT_TRUE(save(Json::parse(R"({"piezas":[{"a":0,"b":3}]})")));
  EXPECT_EQ(stored()["piezas"][0]["b"], 3);
  ASSERT_TRUE(edit_delete(clip.id));
  EXPECT_EQ(edit_stamp(clip.id), "");
}

// A removal named after the stored edit it was shown takes that edit away;
// named after another (or after none, with one stored) it is refused and the
// edit stays; without a name it removes whatever is stored.
TEST_F(Save, ARemovalMadeFromAnOlderStoredEditIsRefused) {
  EXPECT_TRUE(edit_delete(clip.id, ""));  // nothing stored, nothing to remove
  ASSERT_TRUE(save(Json::parse(R"({"piezas":[{"a":0,"b":2}]})")));
  const std::string stamp = edit_stamp(clip.id);
  // The empty stamp claims that nothing is stored, so it is as stale here as an unknown one.
  for (const std::string_view stale :
       {std::string_view(""), std::string_view("0123456789abcdef")}) {
    auto removed = edit_delete(clip.id, stale);
    ASSERT_FALSE(removed) << stale;
    EXPECT_EQ(removed.error(), kStaleEdit);
    EXPECT_EQ(edit_stamp(clip.id), stamp);
  }
  ASSERT_TRUE(edit_delete(clip.id, stamp));
  EXPECT_FALSE(std::filesystem::exists(edit_path(clip.id)));
  ASSERT_TRUE(save(Json::parse(R"({"piezas":[{"a":0,"b":2}]})")));
  ASSERT_TRUE(edit_delete(clip.id));
  EXPECT_EQ(edit_stamp(clip.id), "");
}

// A reset asks for no edit: when none is stored, whatever edit the window
// was shown (the one an earlier reset removed, any other stamp, none) it is
// done, with nothing written; when one is stored, a window that was shown
// another is refused and the stored edit stays.
TEST_F(Save, AResetOfWhatIsAlreadyGoneIsDone) {
  ASSERT_TRUE(save(Json::parse(R"({"piezas":[{"a":0,"b":2}]})")));
  const std::string first = edit_stamp(clip.id);
  ASSERT_TRUE(edit_reset(clip.id, Json{{"base", first}}));
  // The fixed seed gives the same stamps on each run, so a failure can be repeated.
  std::mt19937 random(66);
  std::vector<std::string> bases = {first, "", "0123456789abcdef", "no es un sello"};
  for (int i = 0; i < 20; ++i) {
    // Sixteen hex digits, the length of a real stamp, plus the closing zero. Two 32-bit draws fill
    // the 64 bits.
    char stamp[17];
    std::snprintf(stamp, sizeof stamp, "%016llx",
                  static_cast<unsigned long long>(random()) << 32 | random());
    bases.push_back(stamp);
  }
  for (const std::string& base : bases) {
    // Reset again as a second window that saw an older state.
    const Status reset = edit_reset(clip.id, Json{{"base", base}});
    EXPECT_TRUE(reset) << base << ": " << (reset ? "" : reset.error());
    EXPECT_FALSE(std::filesystem::exists(edit_path(clip.id))) << base;
  }
  // A newer edit stored: a reset from any other stamp is still refused.
  ASSERT_TRUE(save(Json::parse(R"({"piezas":[{"a":0,"b":4}]})")));
  const std::string second = edit_stamp(clip.id);
  for (const std::string& base : bases) {
    // The stamp of the stored edit would rightly be accepted, and that would remove the edit the
    // remaining rows need.
    if (base == second) continue;
    const Status reset = edit_reset(clip.id, Json{{"base", base}});
    ASSERT_FALSE(reset) << base;
    EXPECT_EQ(reset.error(), kStaleEdit);
    EXPECT_EQ(edit_stamp(clip.id), second);
  }
  ASSERT_TRUE(edit_reset(clip.id, Json{{"base", second}}));
  EXPECT_EQ(edit_stamp(clip.id), "");
}

// An edit file that does not read as an edit (torn by a crash, cut, not
// JSON, of another shape) is told, with its path, and kept: the clip
// follows the proposal meanwhile, and a save or a reset first moves it
// aside under a free name, never over another file.
TEST_F(Save, ADamagedEditIsToldAndKept) {
  const std::string torn[] = {"{\"v\":2,\"clip\":\"x\",\"piezas\":[{\"a\":0,", "", "\xEF\xBB\xBF{}",
                              "{\"piezas\":{}}", "[1,2]", "null"};
  const std::filesystem::path path = edit_path(clip.id);
  const std::filesystem::path folder = path.parent_path();
  std::filesystem::create_directories(folder);
  // Counts the damaged files so far. It picks between save and reset below and gives the number in
  // the name of the file moved aside.
  int n = 0;
  for (const std::string& bytes : torn) {
    SCOPED_TRACE(bytes);
    testing::write_text(path, bytes);
    const auto damage = edit_damage(clip.id);
    ASSERT_TRUE(damage);
    EXPECT_NE(damage->find(path_to_utf8(path)), std::string::npos) << *damage;
    EXPECT_FALSE(edit_load(clip.id));
    // Told, and still there as it was.
    EXPECT_EQ(testing::read_text(path), bytes);
    // A damaged file has a stamp as well, and giving it as the base lets the save or reset
    // through.
    const std::string stamp = edit_stamp(clip.id);
    ++n;
    // Files moved aside earlier stay in the folder, so the first takes the plain name, the second
    // gets "_2", the third "_3" and so on.
    const std::string aside_name = path_to_utf8(path.stem()) + ".dañada" +
                                   (n > 1 ? "_" + std::to_string(n) : "") + ".json";
    // Odd turns replace the damaged file by a save, which leaves a readable edit; even turns
    // reset, which leaves none.
    if (n % 2) {
      Json body = Json::parse(R"({"piezas":[{"a":0,"b":2}]})");
      body["base"] = stamp;
      ASSERT_TRUE(save(body));
      EXPECT_TRUE(edit_load(clip.id));
    } else {
      ASSERT_TRUE(edit_reset(clip.id, Json{{"base", stamp}}));
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(edit_damage(clip.id));
    EXPECT_EQ(testing::read_text(folder / path_from_utf8(aside_name)), bytes);
  }
  // A clip with no edit file is not damaged, so nothing is told.
  EXPECT_FALSE(edit_damage("2026-12-04/Bajas/nada.mp4"));
}

TEST_F(Save, LogLineCountsKeptPiecesAndMergedSlowParts) {
  // The piece that is off is not counted: 2.3 + 2 = 4.3 s in two pieces. That is source time, not
  // stretched by the slow parts. The first two slow parts overlap and count as one, which with the
  // third makes two.
  ASSERT_TRUE(save(Json::parse(R"({"piezas":[{"a":0,"b":2.3},{"a":3,"b":4,"on":false},
      {"a":5,"b":7}],"lentos":[{"a":1,"b":2},{"a":1.5,"b":3},{"a":10,"b":11}]})")));
  const std::string log = testing::read_text(data_dir() / "tolvana.log");
  EXPECT_NE(log.find("[EDITAR] 2026-12-04/Bajas/clip.mp4: 2 pedazos (4.3 s), 2 cámaras lentas"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace tlv::edit
