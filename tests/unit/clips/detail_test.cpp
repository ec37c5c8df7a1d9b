/*
 * Tests the JSON that describes one clip in detail. Most tests save an edit for the fixture's clip
 * or set fields on its record, build the detail again and compare its members: plan, proposals
 * with their notices, analyses and texts per network. The first proposal is the vertical video and
 * the second the horizontal one, and the checks index them in that order. An edit has to be saved
 * before the detail is built, since the notices and lengths follow from it.
 */
#include <gtest/gtest.h>

#include "base/folders.h"
#include "catalog/catalog.h"
#include "clips/clips.h"
#include "edit/edit.h"
#include "support.h"

namespace tlv::clips {
namespace {

using catalog::clip_detail_json;
using catalog::clip_network_texts;

class Detail : public ::testing::Test {
 protected:
  // Only names a path inside the temporary folder and puts no video there; the length reaches the
  // code as an argument instead.
  Detail() {
    clip.id = "2026-12-04/Bajas/clip.mp4";
    clip.path = tmp.path() / "clips" / "2026-12-04" / "Bajas" / "clip.mp4";
    clip.etiqueta = "baja";
    clip.audio = Json{{"microfono", "integrado"}};
  }
  // Returns void because ASSERT_TRUE needs it. A failure here leaves only this helper, so the
  // calling test still goes on.
  void save(const char* body, double duration = 300) {
    ASSERT_TRUE(edit::edit_save(clip, Json::parse(body), duration, slow));
  }
  // The default length and the slow motion settings are the same as in save, so an edit is read
  // back under the terms it was saved with.
  Json detail(double duration = 300) { return clip_detail_json(clip, duration, slow); }

  testing::TempFolder tmp;
  ClipRecord clip;
  SlowMotionSettings slow{0.35, 3, 2.5};
};

TEST_F(Detail, MembersInOrder) {
  clip.duracion = 42;
  // The record says 42 but 30 is passed in, and the detail must report 30: the argument wins over
  // the stored length.
  const Json d = detail(30);
  std::vector<std::string> keys;
  for (const auto& [key, value] : d.items()) keys.push_back(key);
  // The expected names are not in alphabetical order, so this fixes the order of the members as
  // well as their presence.
  EXPECT_EQ(
      keys,
      (std::vector<std::string>{
          "id",     "fecha",      "hora",         "etiqueta",    "carpeta", "duracion", "mb",
          "bajas",  "archivado",  "puntuacion",   "porque",      "titulo",  "partida",  "motivos",
          "muerte", "ia",         "analisis_mrv", "salida",      "lentos",  "editado",  "mic",
          "plan",   "propuestas", "ia_datos",     "mrv_resumen", "edicion"}));
  EXPECT_EQ(d["duracion"], 30.0);
  keys.clear();
  for (const auto& [key, value] : d["plan"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"inicio", "fin", "salida", "portada", "lentos",
                                            "tramos", "momentos"}));
  // With no edit saved, the plan is a single stretch over the whole clip at normal speed.
  EXPECT_EQ(json_compact(d["plan"]["tramos"]), R"([{"a":0.0,"b":30.0,"velocidad":1.0}])");
  ASSERT_EQ(d["propuestas"].size(), 2u);
  EXPECT_EQ(d["propuestas"][0]["nombre"], "Vertical 9:16 · TikTok y YouTube Shorts");
  EXPECT_EQ(d["propuestas"][0]["resolucion"], "1080×1920 · 60 fps");
  EXPECT_EQ(d["propuestas"][1]["nombre"], "Horizontal 16:9 · Twitch, Kick y YouTube");
  EXPECT_EQ(d["propuestas"][1]["resolucion"], "1920×1080 · 60 fps");
  EXPECT_EQ(d["edicion"]["editado"], false);
}

TEST_F(Detail, LengthNotices) {
  struct Case {
    const char* body;
    std::vector<std::string> vertical;
    double duracion;
  };
  const std::string short_notice = "Muy corto: junta varias bajas en un montaje";
  const std::string long_notice = "Pasa de 3 min: YouTube no lo toma como Short";
  // Both limits are themselves allowed: 6 s and 180 s give no notice, while 5.9 s is too short and
  // 180.1 s too long.
  const Case cases[] = {
      {R"({"piezas":[{"a":0,"b":5.9}]})", {short_notice}, 5.9},
      {R"({"piezas":[{"a":0,"b":6}]})", {}, 6.0},
      {R"({"piezas":[{"a":0,"b":180}]})", {}, 180.0},
      {R"({"piezas":[{"a":0,"b":180.1}]})", {long_notice}, 180.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    save(c.body);
    // The clip is still 300 s long here, so the notices must be judged by the length of the edited
    // piece, not of the source.
    const Json d = detail();
    EXPECT_EQ(d["propuestas"][0]["avisos"], Json(c.vertical));
    // The horizontal proposal has no length notices, and its Twitch notice is there in every case.
    EXPECT_EQ(d["propuestas"][1]["avisos"],
              Json::array({"Twitch solo deja subir videos a Afiliados y Partners"}));
    EXPECT_EQ(d["propuestas"][0]["duracion"], c.duracion);
    EXPECT_EQ(d["propuestas"][0]["lento"], "sin cámara lenta");
  }
}

TEST_F(Detail, SlowMotionText) {
  struct Case {
    const char* lentos;
    const char* text;
  };
  const Case cases[] = {
      {R"([{"a":2,"b":3}])", "cámara lenta en 1 momento"},
      {R"([{"a":2,"b":3},{"a":6,"b":7},{"a":10,"b":11}])", "cámara lenta en 3 momentos"},
  };
  // One slow stretch takes the singular and three take the plural; both proposals carry the same
  // text.
  for (const Case& c : cases) {
    Json body = Json::parse(R"({"piezas":[{"a":0,"b":20}]})");
    body["lentos"] = Json::parse(c.lentos);
    ASSERT_TRUE(edit::edit_save(clip, body, 300, slow));
    const Json d = detail();
    EXPECT_EQ(d["propuestas"][0]["lento"], c.text);
    EXPECT_EQ(d["propuestas"][1]["lento"], c.text);
  }
}

TEST_F(Detail, MusicNotices) {
  const std::string music =
      "Lleva música: aunque sea gratis, TikTok o YouTube pueden detectarla y silenciar el video o "
      "darle las ganancias al dueño. Usa solo música con permiso para redes.";
  struct Case {
    const char* musica;
    std::vector<std::string> notices;
  };
  // In the first case only Dos is named, as Uno has a credit. A track switched off gives no notice
  // at all, and the jamendo track gives the general one without asking for credit.
  const Case cases[] = {
      {R"([{"archivo":"a.mp3","nombre":"Uno","credito":"A by B"},
           {"archivo":"b.mp3","nombre":"Dos","origen":"ncs"}])",
       {music,
        "Sin crédito: Dos. Si su licencia pide dar crédito, escríbelo en ✎ (va solo en la "
        "descripción)."}},
      {R"([{"archivo":"a.mp3","on":false}])", {}},
      {R"([{"archivo":"a.mp3","origen":"jamendo"}])", {music}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.musica);
    Json body = Json::parse(R"({"piezas":[{"a":0,"b":20}]})");
    body["musica"] = Json::parse(c.musica);
    ASSERT_TRUE(edit::edit_save(clip, body, 300, slow));
    const Json d = detail();
    Json vertical = Json::array();  // 20 s: no length notice
    // The Twitch notice comes first and the music notices follow, in the same order for both
    // proposals.
    Json horizontal = Json::array({"Twitch solo deja subir videos a Afiliados y Partners"});
    for (const std::string& n : c.notices) {
      vertical.push_back(n);
      horizontal.push_back(n);
    }
    EXPECT_EQ(d["propuestas"][0]["avisos"], vertical);
    EXPECT_EQ(d["propuestas"][1]["avisos"], horizontal);
  }
}

TEST_F(Detail, Analyses) {
  Json d = detail();
  EXPECT_EQ(d["analisis_mrv"], false);
  EXPECT_TRUE(d["mrv_resumen"].is_null());
  EXPECT_TRUE(d["ia_datos"].is_null());
  // An analysis without a resumen member still counts as present, but its summary stays null.
  clip.analisis = Json{{"otra", 1}};
  clip.ia = Json{{"puntuacion", 80}, {"extra", {1, 2}}};
  d = detail();
  EXPECT_EQ(d["analisis_mrv"], true);
  EXPECT_TRUE(d["mrv_resumen"].is_null());
  // The ia data is passed on whole, including members such as extra that have no place of their
  // own in the detail.
  EXPECT_EQ(d["ia_datos"], *clip.ia);
  clip.analisis = Json{{"resumen", {"a", "b"}}};
  EXPECT_EQ(detail()["mrv_resumen"], Json({"a", "b"}));
}

}  // namespace
}  // namespace tlv::clips

namespace tlv::clips {
namespace {

TEST_F(Detail, PlatformsCarryEachNetworksTexts) {
  const Json d = detail(30);
  const Json texts = clip_network_texts(clip);
  const std::vector<std::vector<std::string>> wanted = {{"tiktok", "shorts"},
                                                        {"twitch", "kick", "youtube"}};
  for (std::size_t p = 0; p < 2; ++p) {
    const Json& platforms = d["propuestas"][p]["plataformas"];
    // Stops the test on a wrong count, before the loop indexes platforms by the wanted names.
    ASSERT_EQ(platforms.size(), wanted[p].size());
    for (std::size_t i = 0; i < wanted[p].size(); ++i) {
      EXPECT_EQ(platforms[i]["clave"], wanted[p][i]);
      // The title is looked up by network key, so a platform that carried another network's text
      // would fail whenever the two titles differ.
      EXPECT_EQ(platforms[i]["titulo"], texts[wanted[p][i]]["titulo"]);
    }
  }
}

}  // namespace
}  // namespace tlv::clips
