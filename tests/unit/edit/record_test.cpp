#include <gtest/gtest.h>

#include "base/files.h"
#include "base/folders.h"
#include "edit/edit.h"
#include "support.h"

namespace tlv::edit {
namespace {

using testing::TempFolder;

TEST(EditPath, SlugOfTheIdWithoutMp4Endings) {
  TempFolder tmp;
  const auto folder = data_dir() / "ediciones";
  struct Case {
    const char* id;
    const char* file;
  };
  const Case cases[] = {
      {"2026-12-04/Bajas/a.mp4", "2026-12-04_Bajas_a.json"},
      {"2026-12-04/Bajas/a.mp4.mp4", "2026-12-04_Bajas_a.json"},
      {"2026-12-04/Bajas/a.MP4", "2026-12-04_Bajas_a_MP4.json"},
      {"2026-12-04/Bajas/á b.mp4", "2026-12-04_Bajas_á_b.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(edit_path(c.id), folder / path_from_utf8(c.file));
  }
  EXPECT_EQ(edit_path("2026-12-04/Bajas/a b.mp4"), edit_path("2026-12-04/Bajas/a.b.mp4"));
}

TEST(EditParse, PiecesDecideWhetherThereIsAnEdit) {
  EXPECT_FALSE(edit_parse(Json::parse(R"({"piezas":{},"lentos":[],"musica":[]})")));
  EXPECT_FALSE(edit_parse(Json::parse(R"({"lentos":[{"a":1,"b":2}]})")));
  EXPECT_FALSE(edit_parse(Json::parse(R"([1,2])")));
  auto empty = edit_parse(Json::parse(R"({"piezas":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->piezas.empty());
  EXPECT_FALSE(empty->microfono.has_value());
  EXPECT_FALSE(empty->juego.has_value());

  auto edit = edit_parse(Json::parse(R"({"piezas":[
      {"a":0,"b":5,"on":false},{"a":1},{"a":"1","b":2},{"a":3,"b":4,"on":"no"},{"a":9,"b":8}],
      "microfono":false,"juego":null})"));
  ASSERT_TRUE(edit);
  ASSERT_EQ(edit->piezas.size(), 3u);
  EXPECT_FALSE(edit->piezas[0].on);
  EXPECT_TRUE(edit->piezas[1].on);
  EXPECT_DOUBLE_EQ(edit->piezas[2].a, 9);
  EXPECT_DOUBLE_EQ(edit->piezas[2].b, 8);
  EXPECT_EQ(edit->microfono, false);
  EXPECT_FALSE(edit->juego.has_value());
}

TEST(EditParse, SlowPartsInBothForms) {
  auto edit = edit_parse(Json::parse(R"({"piezas":[],"lentos":[
      {"t":0.2},
      {"t":3,"tipo":"baja","texto":"Baja: X","on":false},
      {"t":10,"tipo":"baja","texto":"Baja: Y","on":"x"},
      {"t":20,"tipo":"manual","texto":"nada"},
      {"a":5,"b":4,"evento":7},
      {"a":5},
      "texto"]})"));
  ASSERT_TRUE(edit);
  ASSERT_EQ(edit->lentos.size(), 4u);
  EXPECT_DOUBLE_EQ(edit->lentos[0].a, 0);
  EXPECT_DOUBLE_EQ(edit->lentos[0].b, 0.7);
  EXPECT_EQ(edit->lentos[0].evento, "");
  EXPECT_DOUBLE_EQ(edit->lentos[1].a, 9);
  EXPECT_DOUBLE_EQ(edit->lentos[1].b, 10.35);
  EXPECT_EQ(edit->lentos[1].evento, "Baja: Y");
  EXPECT_EQ(edit->lentos[2].evento, "");
  EXPECT_DOUBLE_EQ(edit->lentos[3].a, 5);
  EXPECT_DOUBLE_EQ(edit->lentos[3].b, 4);
}

TEST(EditMusic, ItemsAndParts) {
  auto music = edit_music_parse(Json::parse(R"([
      {"archivo":"a.mp3","vol":3,"desde":-5,"origen":"n c-s! 9","credito":"Line one\r\nline two "},
      {"archivo":""},
      {"archivo":"..a.mp3"},
      {"archivo":"sub/a.mp3"},
      {"archivo":"C:a.mp3"},
      {"archivo":"b.mp3","nombre":"","partes":[{"a":10.00049,"b":10.1},{"a":5,"b":6,"on":false},
                                              {"a":1.23456,"b":2},{"a":"1","b":2}]},
      {"archivo":"c.mp3","on":false,"fundido":true},
      {"archivo":"d.mp3"},
      {"archivo":"e.mp3"}])"));
  ASSERT_EQ(music.size(), 4u);
  EXPECT_EQ(music[0].nombre, "a.mp3");
  EXPECT_DOUBLE_EQ(music[0].vol, 2);
  EXPECT_DOUBLE_EQ(music[0].desde, 0);
  EXPECT_EQ(music[0].origen, "ncs9");
  EXPECT_EQ(music[0].credito, "Line one  line two");
  EXPECT_TRUE(music[0].on);
  EXPECT_FALSE(music[0].fundido);
  EXPECT_EQ(music[1].nombre, "");
  ASSERT_EQ(music[1].partes.size(), 2u);
  EXPECT_DOUBLE_EQ(music[1].partes[0].a, 1.235);
  EXPECT_DOUBLE_EQ(music[1].partes[0].b, 2);
  EXPECT_FALSE(music[1].partes[1].on);
  EXPECT_FALSE(music[2].on);
  EXPECT_TRUE(music[2].fundido);
  EXPECT_EQ(music[3].archivo, "d.mp3");
  EXPECT_TRUE(edit_music_parse(Json::parse(R"({"archivo":"a.mp3"})")).empty());
}

TEST(EditMusic, LongTextsAreCut) {
  std::string name(130, 'n');
  std::string origin(30, 'o');
  std::string credit;
  for (int i = 0; i < 310; ++i) credit += "é";
  Json item = {{"archivo", "a.mp3"}, {"nombre", name}, {"origen", origin}, {"credito", credit}};
  auto music = edit_music_parse(Json::array({item}));
  ASSERT_EQ(music.size(), 1u);
  EXPECT_EQ(music[0].nombre.size(), 120u);
  EXPECT_EQ(music[0].origen.size(), 20u);
  EXPECT_EQ(music[0].credito.size(), 600u);  // 300 two-byte characters
}

TEST(EditFile, LoadAndDelete) {
  TempFolder tmp;
  const std::string id = "2026-12-04/Bajas/a.mp4";
  EXPECT_FALSE(edit_load(id));
  testing::write_text(edit_path(id), R"({"v":2,"piezas":[{"a":1,"b":3}]})");
  auto edit = edit_load(id);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->piezas.size(), 1u);
  testing::write_text(edit_path(id), "{\"piezas\":[");
  EXPECT_FALSE(edit_load(id));
  EXPECT_TRUE(edit_delete(id));
  EXPECT_FALSE(std::filesystem::exists(edit_path(id)));
  EXPECT_TRUE(edit_delete(id));  // a missing file is no fault
}

// Ids that differ only in characters the file name turns into "_" share
// one name; each clip's saved edit stays its own all the same: the first
// keeps the shared name, the others a name of their own, found again on
// every load, and a change of one never touches another's.
TEST(EditFile, ClipsThatShareANameKeepTheirOwnEdits) {
  TempFolder tmp;
  const std::string ids[] = {"2026-12-04/Bajas/x_a b.mp4", "2026-12-04/Bajas/x_a_b.mp4",
                             "2026-12-04/Bajas/x_a.b.mp4"};
  const auto edit_of_length = [](const std::string& id, double end) {
    return Json{{"v", 2}, {"clip", id}, {"piezas", Json::array({Json{{"a", 0}, {"b", end}}})}};
  };
  const auto end_of = [](const std::string& id) -> double {
    auto edit = edit_load(id);
    return edit && edit->piezas.size() == 1 ? edit->piezas[0].b : -1;
  };
  const std::filesystem::path shared = data_dir() / "ediciones" / "2026-12-04_Bajas_x_a_b.json";
  for (const std::string& id : ids) EXPECT_EQ(edit_path(id), shared) << id;

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(edit_write(ids[i], edit_of_length(ids[i], i + 1.0)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(end_of(ids[i]), i + 1.0) << ids[i];
  EXPECT_EQ(edit_path(ids[0]), shared);
  EXPECT_NE(edit_path(ids[1]), shared);
  EXPECT_NE(edit_path(ids[1]), edit_path(ids[2]));
  EXPECT_NE(edit_stamp(ids[1]), edit_stamp(ids[2]));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared.parent_path()), {}), 3);

  // A save made from the stamp of its own edit passes; removing one leaves
  // the others as they were.
  ASSERT_TRUE(edit_write(ids[1], edit_of_length(ids[1], 5), edit_stamp(ids[1])));
  EXPECT_EQ(end_of(ids[1]), 5);
  ASSERT_TRUE(edit_delete(ids[1]));
  EXPECT_FALSE(edit_load(ids[1]));
  EXPECT_EQ(edit_stamp(ids[1]), "");
  EXPECT_EQ(end_of(ids[0]), 1);
  EXPECT_EQ(end_of(ids[2]), 3);

  // With the shared name free again, the next clip to save takes it, and the
  // one under its own name keeps that.
  ASSERT_TRUE(edit_delete(ids[0]));
  EXPECT_EQ(end_of(ids[2]), 3);
  ASSERT_TRUE(edit_write(ids[1], edit_of_length(ids[1], 7)));
  EXPECT_EQ(edit_path(ids[1]), shared);
  EXPECT_EQ(end_of(ids[1]), 7);
  EXPECT_EQ(end_of(ids[2]), 3);
  EXPECT_FALSE(edit_load(ids[0]));
}

// A file at the shared name that names no clip (written before edits named
// theirs, or damaged) stays where it is and counts, as it always did, as
// the edit of whichever clip has that name.
TEST(EditFile, AFileThatNamesNoClipKeepsItsName) {
  TempFolder tmp;
  const std::string a = "2026-12-04/Bajas/x_a b.mp4";
  const std::string b = "2026-12-04/Bajas/x_a_b.mp4";
  testing::write_text(edit_path(a), R"({"v":2,"piezas":[{"a":1,"b":3}]})");
  EXPECT_EQ(edit_path(a), edit_path(b));
  EXPECT_TRUE(edit_load(a));
  EXPECT_TRUE(edit_load(b));
}

// One reading: the stamp names the very bytes whose value it carries.
TEST(EditFile, ReadOnceGivesTheStampOfItsValue) {
  TempFolder tmp;
  const std::string id = "2026-12-04/Bajas/a.mp4";
  const StoredEdit none = edit_read(id);
  EXPECT_EQ(none.stamp, "");
  EXPECT_FALSE(none.file);
  EXPECT_FALSE(none.there);
  ASSERT_TRUE(edit_write(id, Json{{"clip", id}, {"piezas", Json::array()}}));
  const StoredEdit stored = edit_read(id);
  EXPECT_EQ(stored.stamp, edit_stamp(id));
  EXPECT_EQ(stored.stamp, edit_stamp_of(testing::read_text(edit_path(id))));
  ASSERT_TRUE(stored.file);
  EXPECT_EQ((*stored.file)["clip"], id);
  EXPECT_TRUE(edit_of(stored));
}

}  // namespace
}  // namespace tlv::edit
