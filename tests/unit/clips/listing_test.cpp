// The clip list kept in memory: every file an entry comes from, changed in
// turn, shows in the next listing, and each entry equals the one built from
// the disk alone.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "base/files.h"
#include "base/folders.h"
#include "catalog/catalog.h"
#include "clips/clips.h"
#include "edit/edit.h"
#include "support.h"

namespace tlv::clips {
namespace {

using catalog::clip_list_entries;
using catalog::clip_summary_json;

namespace fs = std::filesystem;

// kId is the clip whose files the tests change. kOther has no sidecar and serves as the control:
// its entry must stay the same while kId's files change.
constexpr const char* kId = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4";
constexpr const char* kOther = "2026-12-04/Manual/MRV_2026-12-04_21-00-00.mp4";

class Listing : public ::testing::Test {
 protected:
  Listing() {
    // The size matters: the flash caches written later say 4096 bytes, and a cache with another
    // size is ignored.
    testing::write_text(clip_path(kId), std::string(4096, 'v'));
    testing::write_text(clip_path(kOther), std::string(2048, 'v'));
    // sidecar is declared below but is already built here, since members are initialised before
    // the constructor's body runs.
    testing::write_json(sidecar_path(clip_path(kId)), sidecar);
    write_stats("Puerto");
  }
  fs::path root() const { return tmp.path() / "clips"; }
  fs::path clip_path(std::string_view id) const { return root() / path_from_utf8(id); }
  // Rewrites the whole file rather than adding to it, so there is exactly one match line and one
  // kill line, joined by the match id m1.
  void write_stats(std::string_view place) {
    testing::write_text(
        root() / "estadisticas.jsonl",
        R"({"tipo":"partida","partida":"m1","modo":"Battle Royale","mapa":"Urzikstan"})"
        "\n" +
            Json{{"tipo", "baja"}, {"clip", kId}, {"partida", "m1"}, {"lugar", place}}.dump() +
            "\n");
  }
  // The listing's entries by id, checked against the entries built afresh.
  std::map<std::string, Json> listing() {
    // Built first, from disk and with the same slow settings, so any difference found below comes
    // from what the list kept in memory.
    std::map<std::string, Json> fresh;
    for (const ClipRecord& record : clip_list_fresh(root(), std::nullopt)) {
      fresh[record.id] = clip_summary_json(record, slow);
    }
    std::map<std::string, Json> out;
    for (const ListedEntry& entry : clip_list_entries(root(), std::nullopt, slow)) {
      Json value = Json::parse(*entry.text);
      // The score is kept beside the text as well; the two must agree.
      EXPECT_EQ(entry.puntuacion, value["puntuacion"].get<std::int64_t>());
      const std::string id = value["id"].get<std::string>();
      // Compared as text, so key order and number format count too. An id the fresh list lacks
      // gives null here and fails.
      EXPECT_EQ(*entry.text, json_compact(fresh[id]));
      out[id] = std::move(value);
    }
    // Catches clips that the kept list has lost, which the loop above cannot notice.
    EXPECT_EQ(out.size(), fresh.size());
    return out;
  }

  testing::TempFolder tmp;
  SlowMotionSettings slow{0.35, 3, 2.5};
  // The down at 25.0 is there for the flash at 25.1 used later: the flash confirms it and so moves
  // the clip's suggested end.
  Json sidecar = Json::parse(R"({"duracion": 40.0, "eventos": [
      {"tipo": "baja", "segundo": 10.0, "enemigo": "rival"},
      {"tipo": "derribaste", "segundo": 25.0, "enemigo": "otro"}]})");
};

TEST_F(Listing, EveryChangedFileShowsInTheNextListing) {
  auto before = listing();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(listing(), before);  // from memory, the same

  // change alters one file, seen looks for its effect in the new entry, and what names the step
  // when it fails.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<bool(const Json&)> seen;
  };
  // The steps build on each other, so their order matters. The edit must be gone before the flash
  // step compares salida with the starting value, and the clip grows last because its new size
  // makes the 4096-byte flash cache invalid.
  const std::vector<Step> steps = {
      {"statistics line", [&] { write_stats("Aeropuerto de Zaravan"); },
       [](const Json& e) { return e["motivos"][0]["lugar"] == "Aeropuerto de Zaravan"; }},
      {"sidecar",
       [&] {
         // Changes the shared member, so later writes of the sidecar keep the mark.
         sidecar["archivado"] = true;
         testing::write_json(sidecar_path(clip_path(kId)), sidecar);
       },
       [](const Json& e) { return e["archivado"] == true; }},
      {"analysis sidecar",
       [&] { testing::write_json(analysis_path(clip_path(kId)), Json{{"resumen", "bien"}}); },
       [](const Json& e) { return e["analisis_mrv"] == true; }},
      {"AI cache",
       [&] { testing::write_json(ai_cache_path(kId), Json{{"titulo", "Una gran jugada"}}); },
       [](const Json& e) { return e["titulo"] == "Una gran jugada"; }},
      {"edit file",
       [&] {
         // The single piece ends at 12, which becomes the entry's salida and overrides the
         // suggested one.
         testing::write_json(edit::edit_path(kId),
                             Json::parse(R"({"v":2,"piezas":[{"a":0,"b":12,"on":true}]})"));
       },
       [](const Json& e) { return e["editado"] == true && e["salida"] == 12.0; }},
      {"edit file removed", [&] { edit::edit_delete(kId); },
       [](const Json& e) { return e["editado"] == false; }},
      {"flash cache",
       [&] {
         testing::write_json(flash_cache_path(kId),
                             Json{{"v", 1}, {"bytes", 4096}, {"destellos", {25.1}}});
       },
       [&](const Json& e) { return e["salida"] != before[kId]["salida"]; }},
      {"microphone file beside the clip",
       [&] { testing::write_text(root() / "2026-12-04" / "Bajas" / "MRV_2026-12-04_20-15-03_baja_mic.m4a", "m"); },
       [](const Json& e) { return e["mic"] == "separado"; }},
      {"clip file",
       [&] { testing::write_text(clip_path(kId), std::string(3 * 1048576, 'v')); },
       [](const Json& e) { return e["mb"] == 3.0; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Taken just before the change, so each step is measured against the one before it and not
    // against the start.
    const Json previous = listing()[kId];
    step.change();
    const auto now = listing();
    ASSERT_TRUE(now.contains(kId));
    EXPECT_TRUE(step.seen(now.at(kId))) << now.at(kId).dump();
    EXPECT_NE(now.at(kId), previous);
    // A change to one clip's files must leave the other clip's entry alone.
    EXPECT_EQ(now.at(kOther), before.at(kOther));
  }
}

// A clip whose name is longer than 100 bytes: its flash cache has a cut
// name, and the list follows that very file.
class LongName : public Listing {
 protected:
  LongName() {
    testing::write_text(clip_path(kLong), std::string(4096, 'v'));
    testing::write_json(sidecar_path(clip_path(kLong)), sidecar);
  }
  // The fixed start takes 24 bytes, the x's 75 and the extension 4, which makes 103, just over the
  // limit.
  static inline const std::string kLong =
      "2026-12-04/Bajas/MRV_2026-12-04_22-00-00_" + std::string(103 - 28, 'x') + ".mp4";
  const Json cache{{"v", 1}, {"bytes", 4096}, {"destellos", {25.1}}};
};

TEST_F(LongName, ItsScanShowsInTheNextListing) {
  // These two checks guard the test itself: if the name were not cut, both paths would be one and
  // the cases below would prove nothing.
  ASSERT_EQ(kLong.substr(kLong.rfind('/') + 1).size(), 103u);
  ASSERT_NE(flash_cache_path(kLong), flash_cache_uncut_path(kLong));
  const Json before = listing()[kLong];
  testing::write_json(flash_cache_path(kLong), cache);
  const Json after = listing()[kLong];  // equal to the entry built from the disk
  EXPECT_NE(after["salida"], before["salida"]);
}

// A cache that a build before the cut kept under the clip's uncut name is
// read once, moved to the name; beside a cache under the name it goes.
TEST_F(LongName, ACacheUnderTheUncutNameIsMovedOnce) {
  const Json without = listing()[kLong];
  testing::write_json(flash_cache_uncut_path(kLong), cache);
  // One listing both moves the old file and uses its contents, so the new end shows at once.
  const Json moved = listing()[kLong];
  EXPECT_NE(moved["salida"], without["salida"]);
  EXPECT_FALSE(fs::exists(flash_cache_uncut_path(kLong)));
  EXPECT_EQ(json_read_file(flash_cache_path(kLong)), cache);
  EXPECT_EQ(listing()[kLong], moved);

  // The flash time differs from the first cache on purpose. If the leftover file replaced the good
  // one, the comparison of the file's contents below would fail.
  testing::write_json(flash_cache_uncut_path(kLong),
                      Json{{"v", 1}, {"bytes", 4096}, {"destellos", {11.0}}});
  EXPECT_EQ(listing()[kLong], moved);
  EXPECT_FALSE(fs::exists(flash_cache_uncut_path(kLong)));
  EXPECT_EQ(json_read_file(flash_cache_path(kLong)), cache);
}

TEST_F(Listing, ClipsComeAndGo) {
  EXPECT_EQ(listing().size(), 2u);
  // Deleting the video is enough; no call tells the list about it.
  fs::remove(clip_path(kOther));
  EXPECT_EQ(listing().size(), 1u);
  // A new day and a new category folder, so the list must notice folders appearing and not only
  // files in known ones.
  const std::string late = "2026-12-05/Muertes/MRV_2026-12-05_08-00-00_muerte.mp4";
  testing::write_text(clip_path(late), "v");
  auto now = listing();
  EXPECT_EQ(now.size(), 2u);
  EXPECT_TRUE(now.contains(late));
  // A day filter lists that day only, from the same memory.
  auto day = clip_list_entries(root(), std::string("2026-12-05"), slow);
  // Stops here if the count is wrong, since the next line reads day[0].
  ASSERT_EQ(day.size(), 1u);
  EXPECT_EQ(Json::parse(*day[0].text)["id"], late);
}

TEST_F(Listing, OtherSettingsGiveOtherEntries) {
  testing::write_json(flash_cache_path(kId),
                      Json{{"v", 1}, {"bytes", 4096}, {"destellos", {25.1}}});
  // Fills the memory under the old settings. Without this call the next listing would start empty
  // and could not show a stale entry.
  listing();
  slow = SlowMotionSettings{0.5, 1, 1};
  listing();  // compares with the entries built afresh under the new settings
}

TEST_F(Listing, RecordsFollowTheirFilesToo) {
  auto records = clip_list(root(), std::nullopt);
  ASSERT_EQ(records.size(), 2u);
  // Says only that one of the two has kills, so the test does not depend on the order of the
  // records. It also proves there is something to lose below.
  EXPECT_FALSE(records[0].kills.empty() && records[1].kills.empty());
  // The statistics file still has its kill line for this clip; it adds details to a kill but must
  // not create one once the sidecar lists none.
  sidecar["eventos"] = Json::array();
  testing::write_json(sidecar_path(clip_path(kId)), sidecar);
  for (const ClipRecord& record : clip_list(root(), std::nullopt)) EXPECT_TRUE(record.kills.empty());
  // Loading one record takes the statistics as an argument and must agree with the full list.
  auto record = clip_record_load(root(), kId, *clip_stats_current(root()));
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->kills.empty());
}

}  // namespace
}  // namespace tlv::clips
