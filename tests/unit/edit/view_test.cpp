/*
 * Checks the JSON that edit_view builds for one clip. The fixture keeps the clip under a temporary
 * program folder; a test changes the clip's fields or writes files there, then calls view(), which
 * loads the saved edit afresh and joins it with the clip. Changes made after a call show only in
 * the next one.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/folders.h"
#include "common/json.h"
#include "edit/edit.h"
#include "support.h"

namespace tlv::edit {
namespace {

using testing::clip_in;
using testing::default_slow;
using testing::kill_at;

class View : public ::testing::Test {
 protected:
  Json view(double duration = 10) {
    return edit_view(clip, duration, default_slow(), edit_load(clip.id));
  }
  // Declared before clip, since members are built in this order and clip_in needs tmp.path().
  testing::TempFolder tmp;
  clips::ClipRecord clip = clip_in(tmp.path());
};

TEST_F(View, WithoutAnEditTheProposalStandsIn) {
  clip.kills = {kill_at(5)};
  const Json v = view();
  EXPECT_EQ(v["editado"], false);
  // Same 10 s and slow settings as view() passes, so both sides start from equal input.
  const EditRecord proposal = auto_slow_windows(clip, 10, default_slow());
  ASSERT_EQ(v["piezas"].size(), proposal.piezas.size());
  ASSERT_EQ(v["lentos"].size(), 1u);
  EXPECT_EQ(v["lentos"][0]["evento"], "Baja: Rival");
  EXPECT_TRUE(v["musica"].empty());
  EXPECT_EQ(v["microfono"]["incluir"], true);
  EXPECT_EQ(v["juego"], true);
  // Compared as text, so 4 must be a whole number and 12.0 a floating one.
  EXPECT_EQ(json_compact(Json{{"max_musica", v["max_musica"]},
                              {"velocidad", v["velocidad"]},
                              {"min_lento", v["min_lento"]},
                              {"max_lento", v["max_lento"]}}),
            R"({"max_musica":4,"velocidad":0.35,"min_lento":0.15,"max_lento":12.0})");
  // items() walks the keys in stored order, so their order is pinned along with their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"editado", "piezas", "lentos", "eventos", "microfono",
                                            "juego", "musica", "max_musica", "velocidad",
                                            "min_lento", "max_lento", "sello"}));
  EXPECT_EQ(v["sello"], "");
}

// Windows are cut at the clip's ends: the kill at 0.5 s starts at 0.0 and ends 0.35 s later at
// 0.85; the death at 9.9 s starts 1.2 s earlier at 8.7 and stops at 10.
TEST_F(View, EventWindowsStayInsideTheClip) {
  clip.kills = {kill_at(0.5)};
  clip.killcam = 9.9;
  clip.asesino = "Otro";
  const Json events = view()["eventos"];
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json_compact(events[0]),
            R"({"t":0.5,"tipo":"baja","texto":"Baja: Rival","ventana":[0.0,0.85]})");
  EXPECT_EQ(events[1]["tipo"], "muerte");
  EXPECT_NEAR(events[1]["ventana"][0].get<double>(), 8.7, 1e-9);
  EXPECT_EQ(events[1]["ventana"][1], 10.0);
}

TEST_F(View, SavedSwitchesAndSongs) {
  testing::write_text(data_dir() / "musica" / "a.mp3", "ID3");
  // A null juego counts as on, unlike the false written further down; gone.mp3 has no file, yet
  // stays listed with existe false.
  testing::write_text(edit_path(clip.id), R"({"piezas":[{"a":1,"b":9}],"juego":null,
      "musica":[{"archivo":"a.mp3","credito":"C"},{"archivo":"gone.mp3","vol":0.5}]})");
  Json v = view();
  EXPECT_EQ(v["editado"], true);
  EXPECT_EQ(v["sello"], edit_stamp(clip.id));
  EXPECT_EQ(v["sello"].get<std::string>().size(), 16u);
  EXPECT_EQ(v["juego"], true);
  ASSERT_EQ(v["musica"].size(), 2u);
  EXPECT_EQ(v["musica"][0]["existe"], true);
  EXPECT_EQ(v["musica"][1]["existe"], false);
  EXPECT_EQ(v["musica"][1]["vol"], 0.5);
  // The saved song gives just archivo and credito; the view fills in the other keys.
  std::vector<std::string> keys;
  for (const auto& [key, value] : v["musica"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"archivo", "nombre", "desde", "vol", "on", "origen",
                                            "credito", "existe", "fundido", "partes"}));
  testing::write_text(edit_path(clip.id), R"({"piezas":[{"a":1,"b":9}],"juego":false,
      "microfono":false})");
  v = view();
  EXPECT_EQ(v["juego"], false);
  EXPECT_EQ(v["microfono"]["incluir"], false);
}

TEST_F(View, MicrophoneSources) {
  struct Case {
    const char* name;
    Json audio;
    const char* file;
    const char* want;
  };
  const Case cases[] = {
      {"mixed in", Json{{"microfono", "integrado"}}, nullptr,
       R"({"modo":"integrado","archivo":null,"pista":null,"incluir":true,"desfase":0.0})"},
      {"separate file",
       Json{{"microfono", "separado"},
            {"archivo_microfono", "voz.wav"},
            {"desfase_microfono", 0.25}},
       "voz.wav",
       R"({"modo":"separado","archivo":"voz.wav","pista":null,"incluir":true,"desfase":0.25})"},
      {"separate stream",
       Json{{"microfono", "separado"}, {"pista_microfono", 1}, {"desfase_microfono", -0.5}},
       nullptr, R"({"modo":"separado","archivo":null,"pista":1,"incluir":true,"desfase":-0.5})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The audio is replaced whole, so no key of one case reaches the next; voz.wav is still on
    // disk in the third, which expects a null archivo.
    clip.audio = c.audio;
    if (c.file) testing::write_text(clip.path.parent_path() / c.file, "RIFF");
    EXPECT_EQ(json_compact(view()["microfono"]), c.want);
  }
}

}  // namespace
}  // namespace tlv::edit
