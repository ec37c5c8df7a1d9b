/*
 * Loads clips from a temporary folder and checks what the records hold and which clips the
 * listings return. Each test lays out files first: a few bytes of text as the video, and where
 * needed a JSON sidecar beside it, an AI cache and estadisticas.jsonl. Loading then merges these
 * sources into one ClipRecord, so everything must be on disk before the load. The contents are
 * never decoded, so durations can come only from the JSON. The listing tests use the same fixture
 * and add day folders, odd names and lookups by id.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/folders.h"
#include "clips/clips.h"
#include "support.h"

namespace tlv::clips {
namespace {

using testing::TempFolder;
using testing::write_json;
using testing::write_text;
namespace fs = std::filesystem;

class Records : public ::testing::Test {
 protected:
  fs::path root() const { return tmp.path() / "clips"; }
  // Creates the file an id names and returns its path, so that a test can put sidecars next to it.
  // The text is five bytes long, and NameRules counts on that size.
  fs::path video(std::string_view id) {
    fs::path p = root();
    std::string rest(id);
    std::size_t pos;
    // Each turn moves the part before the first slash into the path and drops it with its slash;
    // what remains at the end is the file name. The path is thus built from native parts on every
    // platform.
    while ((pos = rest.find('/')) != std::string::npos) {
      p /= rest.substr(0, pos);
      rest.erase(0, pos + 1);
    }
    p /= rest;
    write_text(p, "video");
    return p;
  }
  // Reads the statistics again on every call, so a test may write or change estadisticas.jsonl
  // right up to the load.
  std::optional<ClipRecord> load(std::string_view id) {
    return clip_record_load(root(), id, clip_stats_load(root()));
  }
  TempFolder tmp;
};

TEST_F(Records, NameRules) {
  // When record is false the id must be refused, and the three texts are not compared.
  struct Case {
    const char* id;
    bool record;
    const char* fecha;
    const char* hora;
    const char* etiqueta;
  };
  // The prefix MRV_ is optional. A name that stops after the time gets the label "manual" even in
  // Bajas, while a trailing underscore gives an empty label. Dates need two-digit parts, and the
  // extension may be all lower or all upper case but not mixed.
  const Case cases[] = {
      {"2026-12-04/Manual/MRV_2026-12-04_10-20-30.mp4", true, "2026-12-04", "10:20:30", "manual"},
      {"2026-12-04/Manual/2026-12-04_10-20-30.mp4", true, "2026-12-04", "10:20:30", "manual"},
      {"2026-12-04/Bajas/MRV_2026-12-04_10-20-31_baja_doble.mp4", true, "2026-12-04", "10:20:31",
       "baja_doble"},
      {"2026-12-04/Bajas/MRV_2026-12-04_10-20-32_.mp4", true, "2026-12-04", "10:20:32", ""},
      {"2026-12-04/Bajas/MRV_2026-12-04_10-20-33.MP4", true, "2026-12-04", "10:20:33", "manual"},
      {"2026-12-04/Bajas/MRV_2026-12-04.mp4", false, "", "", ""},
      {"2026-12-04/Bajas/MRV_2026-12-4_10-20-30.mp4", false, "", "", ""},
      {"2026-12-04/Bajas/MRV_2026-12-0x_10-20-30.mp4", false, "", "", ""},
      {"2026-12-04/Bajas/MRV_2026-12-04_10-20-34.Mp4", false, "", "", ""},
  };
  for (const Case& c : cases) {
    video(c.id);
    auto record = load(c.id);
    ASSERT_EQ(record.has_value(), c.record) << c.id;
    if (!record) continue;
    EXPECT_EQ(record->fecha, c.fecha);
    EXPECT_EQ(record->hora, c.hora);
    EXPECT_EQ(record->etiqueta, c.etiqueta);
    EXPECT_EQ(record->size, 5u);
  }
}

TEST_F(Records, OnlyRegularFilesAreClips) {
  std::string id = "2026-12-04/Bajas/MRV_2026-12-04_10-20-30.mp4";
  // The last part is made as a folder, so a name that passes every name rule is still refused for
  // not being a file.
  fs::create_directories(root() / "2026-12-04" / "Bajas" / "MRV_2026-12-04_10-20-30.mp4");
  EXPECT_FALSE(load(id));
  EXPECT_FALSE(load("2026-12-04/Bajas/MRV_2026-12-04_10-20-31.mp4"));  // missing
}

TEST_F(Records, WithoutSidecar) {
  std::string id = "2026-12-04/Manual/MRV_2026-12-04_10-20-30.mp4";
  video(id);
  // With no sidecar the length falls back to the AI cache's "_duracion".
  write_json(ai_cache_path(id), Json::parse(R"({"_duracion": 12.5})"));
  auto record = load(id);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->kills.empty());
  EXPECT_FALSE(record->archivado);
  EXPECT_TRUE(record->audio.is_null());
  EXPECT_EQ(record->duracion, 12.5);
  EXPECT_EQ(record->carpeta, "Manual");
  // The cache's name joins the id's folders and file name with underscores, so clips of the same
  // name in two folders keep separate caches.
  EXPECT_EQ(ai_cache_path(id).filename(), "2026-12-04_Manual_MRV_2026-12-04_10-20-30.json");
}

TEST_F(Records, UpperCaseExtensionLooksForFullNameSidecar) {
  std::string id = "2026-12-04/Bajas/MRV_2026-12-04_10-20-30.MP4";
  fs::path v = video(id);
  write_json(v.parent_path() / "MRV_2026-12-04_10-20-30.MP4.json",
             Json::parse(R"({"duracion":3})"));
  // A decoy: had the upper-case extension been stripped as the lower-case one is, this file would
  // be read and the length would be 9.
  write_json(v.parent_path() / "MRV_2026-12-04_10-20-30.json", Json::parse(R"({"duracion":9})"));
  // An empty object is enough, because the flag asks for no content in the analysis file.
  write_json(v.parent_path() / "MRV_2026-12-04_10-20-30.MP4.analisis.json", Json::parse("{}"));
  auto record = load(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->duracion, 3.0);
  EXPECT_TRUE(record->analisis);
}

TEST_F(Records, EventsStatisticsAndPairing) {
  std::string id = "2026-12-04/Bajas/MRV_2026-12-04_10-20-30_baja.mp4";
  fs::path v = video(id);
  // Kills are listed out of time order on purpose, so that pairing by sidecar order and sorting by
  // time give different results. The length is text and must be dropped without losing the rest.
  // "Enemy!!" and "danger" are placeholder names whose events yield no record, and the last event
  // has no type and is passed over.
  write_json(sidecar_path(v), Json::parse(R"({
    "duracion": "largo", "archivado": true, "audio": {"microfono": "no"},
    "eventos": [
      {"tipo": "baja", "segundo": 9.0, "enemigo": " Nueve ", "nivel": 3, "medallas": ["HEADSHOT", " ", 7],
       "arma": " Kar98k ", "baja_en_partida": 4.0},
      {"tipo": "baja", "segundo": 3.0, "enemigo": "Enemy!!"},
      {"tipo": "baja", "segundo": 3.0, "enemigo": "Tres", "categoria_arma": "Francotirador", "arma": "XM4"},
      {"tipo": "baja", "segundo": 5.0, "enemigo": "Cinco", "categoria_arma": " fusil ", "arma": "MP5"},
      {"tipo": "killcam", "segundo": 20, "enemigo": "   "},
      {"tipo": "killcam", "segundo": 21, "enemigo": "enemy"},
      {"tipo": "derribo", "segundo": 19, "enemigo": "Otro"},
      {"tipo": "fin_killcam", "segundo": 25},
      {"tipo": "fin_killcam", "segundo": 26},
      {"tipo": "derribaste", "segundo": 8.5, "enemigo": "danger"},
      {"tipo": "derribaste", "segundo": 8.0, "enemigo": " Nueve "},
      {"tipo": "derribaste", "enemigo": ""},
      {"tipo": "resultado", "posicion": 3},
      {"tipo": "resultado", "posicion": 1, "extra": true},
      {"segundo": 1}
    ]})"));
  // The "danger" line gives no kill, so the pairs are Nueve (9.0) with the Muelle line and Tres
  // (3.0) with the blank one, while Cinco (5.0) gets none. The dropped line is still the only one
  // that names match "p", and the clip takes its match from there.
  write_text(root() / "estadisticas.jsonl",
             "{\"tipo\":\"partida\",\"partida\":\"p\",\"modo\":\"BR\",\"ganada\":true}\n"
             "{\"tipo\":\"baja\",\"clip\":\"" +
                 id +
                 "\",\"partida\":\"p\",\"enemigo\":\"danger\"}\n"
                 "{\"tipo\":\"baja\",\"clip\":\"" +
                 id +
                 "\",\"lugar\":\" Muelle \",\"veces\":2,\"baja_en_partida\":7}\n"
                 "{\"tipo\":\"baja\",\"clip\":\"" +
                 id + "\",\"lugar\":\"  \",\"veces\":\"3\"}\n");
  auto record = load(id);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->duracion);
  EXPECT_TRUE(record->archivado);
  EXPECT_EQ(record->audio["microfono"], "no");
  ASSERT_EQ(record->kills.size(), 3u);
  // Ordered by time, paired with the kill lines in sidecar order.
  const KillRecord& k3 = record->kills[0];
  // Unlike enemy and weapon names, a category is not trimmed before it is looked up. One that is
  // known, as in Tres, wins over the weapon.
  const KillRecord& k5 = record->kills[1];
  const KillRecord& k9 = record->kills[2];
  EXPECT_EQ(k3.segundo, 3.0);
  EXPECT_EQ(k3.enemigo, "Tres");
  EXPECT_EQ(k3.categoria_arma, "francotirador");
  EXPECT_FALSE(k3.lugar);
  EXPECT_EQ(k5.categoria_arma, "subfusil");  // " fusil " is no category: from the weapon
  EXPECT_EQ(k9.enemigo, "Nueve");
  EXPECT_EQ(k9.nivel, 3);
  EXPECT_EQ(k9.medallas, std::vector<std::string>{"HEADSHOT"});
  EXPECT_EQ(k9.arma, "Kar98k");
  EXPECT_EQ(k9.categoria_arma, "francotirador");
  EXPECT_EQ(k9.lugar, "Muelle");
  EXPECT_EQ(k9.veces, 2);
  EXPECT_EQ(k9.baja_en_partida, 7);  // 4.0 is no integer: the statistics' value
  EXPECT_EQ(k9.fuente, "mrv");
  EXPECT_FALSE(k3.veces);
  // Of several killcams the first counts, of several ends the last: 20 and not 21, 26 and not 25.
  EXPECT_EQ(record->killcam, 20.0);
  EXPECT_EQ(record->fin_killcam, 26.0);
  EXPECT_EQ(record->derribo, 19.0);
  // The killcam at 20 has a blank name, so the one at 21 supplies the killer. The placeholder test
  // of kills and downs does not apply here, and "Otro" is not used although its event is earlier
  // in time.
  EXPECT_EQ(record->asesino, "enemy");
  // Three events give two downs, since "danger" is dropped. The one without a time is placed at
  // 0.0 and therefore sorts before Nueve at 8.0.
  ASSERT_EQ(record->downs.size(), 2u);
  EXPECT_EQ(record->downs[0].segundo, 0.0);
  EXPECT_FALSE(record->downs[0].enemigo);
  EXPECT_EQ(record->downs[1].enemigo, "Nueve");
  // Loading leaves a down unconfirmed even when the same enemy is killed a second later.
  EXPECT_FALSE(record->downs[1].confirmed);
  ASSERT_TRUE(record->resultado);
  // The second result is the one kept, whole, including members the loader has no use for.
  EXPECT_EQ((*record->resultado)["extra"], true);
  ASSERT_TRUE(record->partida);
  EXPECT_EQ((*record->partida)["modo"], "BR");
}

// The statistics name a match that no "partida" line describes, so a small match object is built
// from the clip's own lines.
TEST_F(Records, DerivedMatch) {
  std::string id = "2026-12-04/Bajas/MRV_2026-12-04_10-20-30.mp4";
  video(id);
  write_text(root() / "estadisticas.jsonl", "{\"clip\":\"" + id +
                                                "\",\"partida\":\"desconocida\"}\n"
                                                "{\"clip\":\"" +
                                                id +
                                                "\",\"juego\":5}\n"
                                                "{\"clip\":\"" +
                                                id + "\",\"mapa\":\"M\",\"lugar\":3}\n");
  auto record = load(id);
  ASSERT_TRUE(record && record->partida);
  // The dump fixes the order of the members too. Missing values are null; juego stays null despite
  // the 5 on the second line, while the number in lugar is passed on as it is.
  EXPECT_EQ(record->partida->dump(), R"({"juego":null,"modo":null,"mapa":"M","lugar":3})");
}

TEST_F(Records, AiKillsMergeWithin2500ms) {
  std::string id = "2026-12-04/Bajas/MRV_2026-12-04_10-20-30.mp4";
  fs::path v = video(id);
  write_json(sidecar_path(v), Json::parse(R"({"eventos": [
      {"tipo": "baja", "segundo": 10.0, "arma": "XM4"},
      {"tipo": "baja", "segundo": 11.0, "medallas": ["headshot"]},
      {"tipo": "baja", "segundo": 20.0, "arma": "XM4"}]})"));
  // The first entry lies 0.6 s from the kill at 10 and 0.4 s from the one at 11, so it serves
  // both. The third would match the kill at 10 exactly, but its time is text and it is skipped.
  write_json(ai_cache_path(id), Json::parse(R"({"bajas": [
      {"segundo": 10.6, "motivo": " Rápido ", "distancia": "40 m", "arma": "Kar98k", "headshot": true},
      {"segundo": 22.5, "motivo": "lejos"},
      {"segundo": "10.0", "motivo": "texto"}]})"));
  auto record = load(id);
  ASSERT_TRUE(record);
  ASSERT_EQ(record->kills.size(), 3u);
  // The AI's weapon replaces XM4 and the category follows the new weapon. The source stays "mrv",
  // because the kill itself was recorded.
  for (int i : {0, 1}) {
    EXPECT_EQ(record->kills[i].motivo, "Rápido");
    EXPECT_EQ(record->kills[i].distancia, "40 m");
    EXPECT_EQ(record->kills[i].arma, "Kar98k");
    EXPECT_EQ(record->kills[i].categoria_arma, "francotirador");
    EXPECT_EQ(record->kills[i].fuente, "mrv");
  }
  // The AI's headshot flag adds a medal only where none is present; the comparison ignores case,
  // so the second kill keeps its single lower-case one.
  EXPECT_EQ(record->kills[0].medallas, std::vector<std::string>{"HEADSHOT"});
  EXPECT_EQ(record->kills[1].medallas, std::vector<std::string>{"headshot"});
  EXPECT_FALSE(record->kills[2].motivo);  // 22.5 is 2.5 s away: no match
  EXPECT_EQ(record->kills[2].arma, "XM4");
}

// The sidecar's only kill has a placeholder name, which leaves the recorder with no kills, and the
// AI's list is used instead of being merged.
TEST_F(Records, AiKillsAloneWhenRecorderHasNone) {
  std::string id = "2026-12-04/Bajas/MRV_2026-12-04_10-20-30.mp4";
  fs::path v = video(id);
  write_json(sidecar_path(v),
             Json::parse(R"({"eventos": [{"tipo": "baja", "segundo": 1, "enemigo": "Enemy"}]})"));
  write_json(ai_cache_path(id), Json::parse(R"({"bajas": [
      {"segundo": 7.0, "enemigo": "Enemy", "headshot": true, "categoria": "Pistola"},
      {"segundo": 2.0, "medallas": ["LONGSHOT"], "arma": "  "},
      {"segundo": "3"}, "x"]})"));
  auto record = load(id);
  ASSERT_TRUE(record);
  // Only the two entries with a numeric time survive, sorted by it; the text time and the bare
  // string are skipped.
  ASSERT_EQ(record->kills.size(), 2u);
  EXPECT_EQ(record->kills[0].segundo, 2.0);
  EXPECT_EQ(record->kills[0].medallas, std::vector<std::string>{"LONGSHOT"});
  EXPECT_FALSE(record->kills[0].arma);
  EXPECT_EQ(record->kills[1].enemigo, "Enemy");    // no placeholder test for AI kills
  EXPECT_TRUE(record->kills[1].medallas.empty());  // "headshot" not read here
  EXPECT_EQ(record->kills[1].categoria_arma, "pistola");
  EXPECT_EQ(record->kills[1].fuente, "ia");
}

TEST_F(Records, SidecarMembersOfTheWrongType) {
  std::string id = "2026-12-04/Bajas/MRV_2026-12-04_10-20-30.mp4";
  fs::path v = video(id);
  write_json(sidecar_path(v),
             Json::parse(R"({"duracion": [1], "archivado": "true", "eventos": {"tipo": "baja"}})"));
  auto record = load(id);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->duracion);
  EXPECT_FALSE(record->archivado);
  EXPECT_TRUE(record->kills.empty());
  // The length is readable in the text, but a file that does not parse counts for nothing as a
  // whole. The clip itself still loads.
  write_text(sidecar_path(v), "{\"duracion\": 3");  // cut short
  record = load(id);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->duracion);
}

// Gives the listing tests their own suite name while they keep the helpers of Records.
class Listing : public Records {};

TEST_F(Listing, DaysAndClips) {
  // Nothing has been written under the root yet: a missing folder means empty lists, not an error.
  EXPECT_TRUE(day_list(root()).empty());
  EXPECT_TRUE(clip_list(root(), std::nullopt).empty());
  video("2026-12-04/Bajas/MRV_2026-12-04_10-00-00_a.mp4");
  video("2026-12-04/Manual/MRV_2026-12-04_10-00-00.mp4");
  video("2026-12-04/Muertes/MRV_2026-12-04_09-00-00_m.mp4");
  video("2026-12-04/Bajas/CLIP.MP4");
  video("2026-12-04/Bajas/MRV_2026-12-04_11-00-00_x.Mp4");
#ifndef _WIN32  // names differ only in case: one folder on Windows
  video("2026-12-04/bajas/MRV_2026-12-04_12-00-00.mp4");
#endif
  // A well-formed name in a folder that is not one of the known ones stays out of the list.
  video("2026-12-04/Otros/MRV_2026-12-04_12-00-00.mp4");
  video("2026-12-03/Bajas/MRV_2026-12-03_23-00-00.mp4");
  video("2026-1-04/Bajas/MRV_2026-01-04_23-00-00.mp4");
  // Days are checked for their digits only, not against the calendar, so this one is accepted.
  video("9999-99-99/Bajas/MRV_2026-01-01_00-00-00.mp4");
  write_text(root() / "2026-12-05", "a file named like a day");
  EXPECT_EQ(day_list(root()),
            (std::vector<std::string>{"9999-99-99", "2026-12-05", "2026-12-04", "2026-12-03"}));
  auto all = clip_list(root(), std::nullopt);
  std::vector<std::string> ids;
  for (const auto& c : all) ids.push_back(c.id);
  // Clips sort by the date and time in their names, newest first, not by day folder: 9999-99-99
  // leads the days, yet its clip of 2026-01-01 comes last. At the same second, Bajas comes before
  // Manual.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "2026-12-04/Bajas/MRV_2026-12-04_10-00-00_a.mp4",
                     "2026-12-04/Manual/MRV_2026-12-04_10-00-00.mp4",
                     "2026-12-04/Muertes/MRV_2026-12-04_09-00-00_m.mp4",
                     "2026-12-03/Bajas/MRV_2026-12-03_23-00-00.mp4",
                     "9999-99-99/Bajas/MRV_2026-01-01_00-00-00.mp4",
                 }));
  EXPECT_EQ(clip_list(root(), "2026-12-03").size(), 1u);
  EXPECT_TRUE(clip_list(root(), "2026-12-05").empty());
  // An empty day is a day that matches nothing; only nullopt means all days.
  EXPECT_TRUE(clip_list(root(), "").empty());
}

#ifndef _WIN32  // such names cannot be made on Windows
TEST_F(Listing, OnlyClipsThatCanBeOpenedAreListed) {
  // Names that no clip route accepts as an id: a control character (ESC, LF,
  // CR, TAB, DEL) or a ":" in the label.
  for (const char* label : {"a\x1b", "a\nb", "a\rb", "a\tb", "a\x7f", "a:b"}) {
    const std::string id = "2026-12-04/Bajas/MRV_2026-12-04_10-00-00_" + std::string(label) + ".mp4";
    video(id);
    EXPECT_FALSE(load(id)) << label;
  }
  const std::string good = "2026-12-04/Bajas/MRV_2026-12-04_10-00-01_bien.mp4";
  video(good);
  // The refused files are still on disk, so a single result shows that both listings filter by id.
  for (const auto& listed : {clip_list(root(), std::nullopt), clip_list_fresh(root(), std::nullopt)}) {
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, good);
    EXPECT_TRUE(clip_id_valid(listed[0].id));
  }
}
#endif

TEST_F(Listing, LookupsById) {
  std::string id = "2026-12-04/Bajas/MRV_2026-12-04_10-00-00_a.mp4";
  video(id);
  // The clips root comes from TLV_CLIPS or the settings; the test sets the recorder's folder.
  fs::path mirvo_ini = tmp.path() / "mirvo" / "data" / "mirvo.ini";
  // The root is found in two steps: tolvana.ini names the recorder's folder, and the settings
  // inside that name the clips folder.
  write_text(mirvo_ini, "[general]\ncarpeta_clips=" + path_to_utf8(root()) + "\n");
  write_text(tmp.path() / "data" / "tolvana.ini",
             "[general]\nmirvo=" + path_to_utf8(tmp.path() / "mirvo") + "\n");
  if (clips_folder() != root()) GTEST_SKIP() << "clips folder comes from the environment";
  EXPECT_TRUE(clip_by_id(id));
  // This path would lead to the existing clip, but an id with ".." is refused before it is
  // resolved.
  EXPECT_FALSE(clip_by_id("2026-12-04/Bajas/../Bajas/MRV_2026-12-04_10-00-00_a.mp4"));
  EXPECT_FALSE(clip_by_id("2026-12-04/Bajas/nada.mp4"));
  // Unknown ids, numbers and nested arrays are skipped, while a repeated id gives a repeated
  // record, hence two.
  Json ids = Json::array({"a", 5, id, Json::array({id}), id});
  auto records = clip_ids_to_records(ids);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].id, id);
  EXPECT_TRUE(clip_ids_to_records(std::nullopt).empty());
  EXPECT_TRUE(clip_ids_to_records(Json("x")).empty());
}

}  // namespace
}  // namespace tlv::clips
