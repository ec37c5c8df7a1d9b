/*
 * Checks how a recipe and a list of clips become a montage plan, from reading dates to the
 * finished JSON. Some tests call single steps: plan_kill_candidates turns clips into PlanKill
 * entries and plan_kills_time then fills in their shot moments. Others call director_plan_over
 * with a fixed day and compare the whole result. The clips are built in memory, but clip_of also
 * writes a flash cache to disk, so a test creates its ProgramFolder before its first clip. Kills
 * and segments refer to clips by index, so the clip vector passed from step to step must keep its
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "common/json.h"
#include "director/internal.h"
#include "support/program_folder.h"

namespace tlv::director {
namespace {

namespace fs = std::filesystem;
using clips::ClipRecord;
using clips::KillRecord;

// A program folder of its own: data folder, no settings, empty library.
struct ProgramFolder {
  // Declared before root because members are initialised in declaration order and root reads
  // folder_.path().
  test::ProgramFolder folder_{"tlv-plan-"};
  const std::filesystem::path root = folder_.path();
  ProgramFolder() {
    fs::create_directories(root / "data");
  }
};

// The source defaults to "mrv", so a test about an AI kill has to pass "ia" itself; ShotMoments
// shows that the shot moment depends on it.
KillRecord kill_at(double t, std::string fuente = "mrv") {
  KillRecord k;
  k.segundo = t;
  k.fuente = std::move(fuente);
  return k;
}

// An in-memory clip (its video does not exist) with an empty flash cache, so
// that planning it starts no process.
ClipRecord clip_of(std::string id, std::string fecha, std::string hora,
                   std::vector<KillRecord> kills, std::optional<double> duracion = 30.0) {
  // The cache is written before id is moved into the record, because its path is derived from the
  // id. A failed write marks the test as failed but a clip is still returned.
  EXPECT_TRUE(json_write_atomic(clips::flash_cache_path(id),
                                Json{{"v", 1}, {"bytes", 0}, {"destellos", Json::array()}}));
  ClipRecord c;
  c.id = std::move(id);
  c.path = fs::temp_directory_path() / "tlv-plan-sin-video.mp4";
  c.fecha = std::move(fecha);
  c.hora = std::move(hora);
  c.kills = std::move(kills);
  // An empty value stands for a clip with no recorded length. With the default 30.0 a kill at 20
  // keeps its full cut, which runs to 21.8.
  c.duracion = duracion;
  return c;
}

CandidateFilter excluding(std::vector<std::string> keys) {
  CandidateFilter f;
  f.excluir = std::move(keys);
  return f;
}
CandidateFilter requiring(std::vector<std::string> names) {
  CandidateFilter f;
  f.requiere = std::move(names);
  return f;
}

// Text that does not parse fails the test but still yields a null Json. A null recipe plans with
// the defaults, so later failures in the same test may only follow from this one.
Json parsed(const std::string& text) {
  std::optional<Json> value = json_parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

// Order and repeats are kept, so comparing the result checks the order of the clips as well as
// which ones are there.
std::vector<std::string> ids_of(const std::vector<ClipRecord>& clips) {
  std::vector<std::string> ids;
  for (const ClipRecord& c : clips) ids.push_back(c.id);
  return ids;
}

// Days are counted from 1970-01-01 as 0 and go negative before it. For 2000-03-01, 30 years of 365
// days plus 7 leap days give 10957, and January and February of a leap year add 60, which makes
// 11017.
TEST(Plan, DayNumbers) {
  // The first three pieces between dashes must be whole numbers. A leading plus is accepted and
  // what follows a third dash is ignored, but an empty piece, a blank inside one, letters after
  // the day or a number too large give nullopt. Month 13 is carried over into January of the next
  // year.
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"1970-01-01", 0},
      {"2000-03-01", 11017},
      {"2026-12-10", 20797},
      {"+2026-12-10", 20797},
      {"2026-12-10-y-mas", 20797},
      {"2026-13-01", *date_to_day_number("2027-01-01")},  // no range test
      {"1969-12-31", -1},
      {"2026-12", std::nullopt},
      {"", std::nullopt},
      {"2026-12-10T10", std::nullopt},
      {"2026- 12-10", std::nullopt},
      {"2026--10", std::nullopt},
      {"hoy", std::nullopt},
      {"99999999999999999999-01-01", std::nullopt},
      {"9223372036854775807-01-01", std::nullopt},  // fits as a piece, not as a day number
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(date_to_day_number(text), expected) << text;
}

// A period is a difference in day numbers from 2026-12-10. "hoy" and "ayer" need exactly 0 and 1
// days, "semana" reaches 6 days back and "mes" 30, so the clip at 7 days leaves the week and the
// one at 31 days leaves the month. Neither of those two has an upper limit, which is why the clip
// of 2026-12-12 stays in both.
TEST(Plan, PeriodTable) {
  ProgramFolder folder;
  // The clips have no kills, so plan.clips shows the period filter alone. The one dated "ayer" has
  // no readable date and is kept by all five periods.
  const std::vector<ClipRecord> all = {
      clip_of("futuro", "2026-12-12", "10:00:00", {}), clip_of("hoy", "2026-12-10", "10:00:00", {}),
      clip_of("ayer", "2026-12-09", "10:00:00", {}),   clip_of("6d", "2026-12-04", "10:00:00", {}),
      clip_of("7d", "2026-12-03", "10:00:00", {}),     clip_of("30d", "2026-11-10", "10:00:00", {}),
      clip_of("31d", "2026-11-09", "10:00:00", {}),    clip_of("sin fecha", "ayer", "10:00:00", {}),
  };
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"hoy", {"hoy", "sin fecha"}},
      {"ayer", {"ayer", "sin fecha"}},
      {"semana", {"futuro", "hoy", "ayer", "6d", "sin fecha"}},
      {"mes", {"futuro", "hoy", "ayer", "6d", "7d", "30d", "sin fecha"}},
      {"todo", {"futuro", "hoy", "ayer", "6d", "7d", "30d", "31d", "sin fecha"}},
  };
  for (const auto& [period, kept] : cases) {
    PlanResult plan = director_plan_over(Json{{"periodo", period}}, all, "2026-12-10");
    EXPECT_EQ(ids_of(plan.clips), kept) << period;
  }
  // A day that cannot be read keeps every clip.
  EXPECT_EQ(director_plan_over(Json{{"periodo", "hoy"}}, all, "mañana").clips.size(), all.size());
}

// A score adds up 30 for a headshot, 20 for a long shot, 15 when the clip has several kills, 4 for
// a medal and a fifth of the AI score. The key joins the clip id and the second with one decimal,
// so the kills at 12.31 and 12.34 share "#12.3".
TEST(Plan, CandidateTagsKeysAndScores) {
  ProgramFolder folder;
  ClipRecord clip =
      clip_of("d/Bajas/a.mp4", "2026-12-10", "10:00:00",
              {kill_at(12.31), kill_at(12.34), kill_at(20), kill_at(25), kill_at(30)});
  // The kills reach their tags by different routes. Medal names and the word in motivo match
  // whatever their capitals, but distancia has to read exactly "larga": the kill at 20 with
  // "Larga" gets no tag and scores 15 + 10 = 25.
  clip.kills[0].medallas = {"HeadShot"};
  clip.kills[1].motivo = "Tiro a la CABEZA";
  clip.kills[2].distancia = "Larga";
  clip.kills[3].medallas = {"longshot"};
  clip.kills[4].distancia = "larga";
  const std::vector<ClipRecord> clips = {clip};
  std::vector<PendingClip> pending;

  std::vector<PlanKill> all = plan_kill_candidates(clips, {}, pending);
  // Stops the test on a wrong size, because the loop below indexes the candidates by row.
  ASSERT_EQ(all.size(), 5u);
  struct Row {
    std::string key;
    bool headshot, larga;
    double score;  // 15 for a multi-kill clip, 10 for the AI score 50
  };
  // The first row comes to 59. The second has 55, because its headshot is read from motivo and
  // brings no medal points; in the same way the kill at 25 has 49 and the one at 30, tagged by
  // distancia, 45.
  const std::vector<Row> rows = {{"d/Bajas/a.mp4#12.3", true, false, 30 + 15 + 4 + 10},
                                 {"d/Bajas/a.mp4#12.3", true, false, 30 + 15 + 10},
                                 {"d/Bajas/a.mp4#20.0", false, false, 15 + 10},
                                 {"d/Bajas/a.mp4#25.0", false, true, 20 + 15 + 4 + 10},
                                 {"d/Bajas/a.mp4#30.0", false, true, 20 + 15 + 10}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(all[i].key, rows[i].key) << i;
    EXPECT_EQ(all[i].headshot, rows[i].headshot) << i;
    EXPECT_EQ(all[i].larga, rows[i].larga) << i;
    EXPECT_DOUBLE_EQ(all[i].puntuacion, rows[i].score) << i;
    EXPECT_EQ(all[i].kill, i);
  }
  // The second is padded with zeros to a fixed width, so that comparing these texts puts the kills
  // of one clip in time order: without the zeros "9.0" would sort after "12.3".
  EXPECT_EQ(all[0].fecha_hora, "2026-12-10 10:00:00 0012.3");

  // One key removes both kills that share it; requirements filter, unknown ones are ignored.
  EXPECT_EQ(plan_kill_candidates(clips, excluding({"d/Bajas/a.mp4#12.3"}), pending).size(), 3u);
  EXPECT_EQ(plan_kill_candidates(clips, requiring({"headshot", "otra cosa"}), pending).size(), 2u);
  // Requirements are joined with "and". The clip has five kills, so "multibaja" alone would let
  // all of them through; the two long shots are what remains when both must hold.
  EXPECT_EQ(
      plan_kill_candidates(clips, requiring({"larga_distancia", "multibaja"}), pending).size(), 2u);
  EXPECT_TRUE(pending.empty());

  // The AI's score counts a fifth; a score that is no number counts as 50.
  ClipRecord single = clip_of("d/Bajas/b.mp4", "2026-12-10", "11:00:00", {kill_at(3)});
  // With a single kill there are no 15 points for a multi-kill clip, which leaves the AI part
  // alone: 80 / 5 = 16 here and 50 / 5 = 10 for the score given as text.
  single.ia = Json{{"puntuacion", 80}};
  ClipRecord odd = single;
  odd.ia = Json{{"puntuacion", "80"}};
  const std::vector<ClipRecord> scored = {single, odd};
  std::vector<PlanKill> two = plan_kill_candidates(scored, {}, pending);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_DOUBLE_EQ(two[0].puntuacion, 16);
  EXPECT_DOUBLE_EQ(two[1].puntuacion, 10);
  // The index into the vector tells the two records apart; they are copies with the same id and
  // therefore the same key.
  EXPECT_EQ(two[1].clip, 1u);
}

// A usable down decides first, then for an "ia" kill a matching impact, and otherwise the moment
// is t - 0.15, held at 0 or above. An unconfirmed down 1 s before the kill is passed over, while
// one 2 s before is used and gives 3.0 - 0.5 = 2.5. The impacto flag is true when the moment was
// taken from an impact.
TEST(Plan, ShotMoments) {
  ProgramFolder folder;
  struct Case {
    const char* name;
    std::vector<clips::DownEvent> downs;
    std::string fuente;
    double t;
    const char* analysis;  // the AI's cached analysis, or ""
    const char* flashes;   // the flash cache, or ""
    double disparo;
    bool impacto;
  };
  // In the nearest-impact row 5.2 is closest to 5, but its tipo does not count, so 5.3 wins over
  // 5.35 and 4.0. An impact 1.1 s before the kill is still accepted, in the row that gives -0.1,
  // while 2.3 s before and 0.5 s after are too far. A segundo written as text is skipped.
  const std::vector<Case> cases = {
      {"no down", {}, "mrv", 5, "", "", 4.85, false},
      {"never before 0", {}, "mrv", 0.1, "", "", 0, false},
      {"an unconfirmed down close before", {{"Rival", 4.0, false}}, "mrv", 5, "", "", 4.85, false},
      {"an unconfirmed down long before", {{"Rival", 3.0, false}}, "mrv", 5, "", "", 2.5, false},
      {"a down confirmed by a flash", {{"Rival", 4.0, false}}, "mrv", 5, "", "[3.9]", 3.7, false},
      {"a down alone times an AI kill",
       {{"Rival", 3.0, false}},
       "ia",
       5,
       R"({"impactos":[{"segundo":4.9,"tipo":"baja"}]})",
       "",
       2.5,
       false},
      {"the nearest matching impact",
       {},
       "ia",
       5,
       R"({"impactos":[{"segundo":4.0,"tipo":"baja"},{"segundo":5.3,"importancia":5},
                       {"segundo":5.35,"importancia":7.0},{"segundo":5.2,"tipo":"otro"}]})",
       "",
       5.3,
       true},
      {"equal distance: the earlier in the list",
       {},
       "ia",
       5,
       R"({"impactos":[{"segundo":5.25,"tipo":"derribo"},{"segundo":4.75,"tipo":"baja"}]})",
       "",
       5.25,
       true},
      {"an impact is not clamped",
       {},
       "ia",
       1,
       R"({"impactos":[{"segundo":-0.1,"tipo":"baja"}]})",
       "",
       -0.1,
       true},
      {"impacts out of reach",
       {},
       "ia",
       5,
       R"({"impactos":[{"segundo":2.7,"tipo":"baja"},{"segundo":5.5,"tipo":"baja"},
                       {"segundo":"5","tipo":"baja"}]})",
       "",
       4.85,
       false},
      {"no analysis", {}, "ia", 5, "", "", 4.85, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    KillRecord k = kill_at(c.t, c.fuente);
    k.enemigo = "Rival";
    // The counter gives each case a clip id, and so a flash cache path, of its own.
    ClipRecord clip =
        clip_of("d/Bajas/disparo" + std::to_string(n++) + ".mp4", "2026-12-10", "10:00:00", {k});
    clip.downs = c.downs;
    if (*c.analysis) clip.ia = parsed(c.analysis);
    if (*c.flashes) {
      // Replaces the empty cache that clip_of wrote for this id, keeping its v and bytes so that
      // just the list of flashes differs. It must be on disk before the kills are timed.
      ASSERT_TRUE(json_write_atomic(
          clips::flash_cache_path(clip.id),
          parsed(std::string(R"({"v":1,"bytes":0,"destellos":)") + c.flashes + "}")));
    }
    std::vector<PendingClip> pending;
    // The vector holds a copy of the clip, so its downs and analysis have to be set before this
    // line.
    const std::vector<ClipRecord> clips = {clip};
    std::vector<PlanKill> got = plan_kill_candidates(clips, {}, pending);
    ASSERT_EQ(got.size(), 1u) << c.name;
    // Timing is a second pass that changes the candidates in place. It reads downs and impacts
    // from the clips, so it needs the same vector the candidates were made from.
    plan_kills_time(got, clips);
    EXPECT_NEAR(got[0].disparo, c.disparo, 1e-9) << c.name;
    EXPECT_EQ(got[0].impacto, c.impacto) << c.name;
  }
}

// When a weapon is asked for, a kill without one is treated by the state of its clip. Clip b has
// no analysis, so it is reported as pending; clip c has one, even if it is an empty object, so its
// first kill is just dropped. Clip a has no analysis either, but its kill already names a weapon,
// and clip d has no kill to judge.
TEST(Plan, WeaponFilterAndPendingClips) {
  ProgramFolder folder;
  KillRecord sniper = kill_at(3);
  sniper.categoria_arma = "francotirador";
  ClipRecord judged = clip_of("a", "2026-12-10", "12:00:00", {sniper});
  ClipRecord unjudged = clip_of("b", "2026-12-10", "11:00:00", {kill_at(3)});
  ClipRecord analysed = clip_of("c", "2026-12-10", "10:00:00", {kill_at(3), sniper});
  analysed.ia = Json::object();
  ClipRecord empty = clip_of("d", "2026-12-10", "09:00:00", {});
  const std::vector<ClipRecord> clips = {judged, unjudged, analysed, empty};
  std::vector<PendingClip> pending;
  CandidateFilter sniper_only;
  sniper_only.arma = "francotirador";
  std::vector<PlanKill> got = plan_kill_candidates(clips, sniper_only, pending);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key, "a#3.0");
  EXPECT_EQ(got[1].key, "c#3.0");
  // The index counts in the clip's own kill list, not among the matches. Both kills of c have the
  // key "c#3.0", so this is the check that the right one was taken.
  EXPECT_EQ(got[1].kill, 1u);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, "b");
  EXPECT_EQ(pending[0].fecha_hora, "2026-12-10 11:00:00");
}

// The text goes between resumen and musica, where cantidad to efectos stand in the normalised
// order, and has to end with a comma for the result to be valid JSON.
std::string defaults_with(const std::string& changed) {
  return R"({"titulo":"","resumen":"",)" + changed +
         R"("musica":null,"audio_juego":true,"voz":true,"excluir":[],"no_entendido":[]})";
}

// The plan is compared as text, so member order and number format are pinned along with the
// values. Of the kills at 3, 5 and 20 the two newest are the one at 3, in the later clip, and the
// one at 20, which comes later in its clip than the one at 5.
TEST(Plan, ExactPlanOfTwoClips) {
  ProgramFolder folder;
  KillRecord headshot = kill_at(3);
  headshot.enemigo = "Beto";
  headshot.medallas = {"HEADSHOT"};
  headshot.arma = "Kar98k";
  headshot.categoria_arma = "francotirador";
  KillRecord longshot = kill_at(20);
  longshot.enemigo = "Ana";
  longshot.medallas = {"LONGSHOT"};
  const std::vector<ClipRecord> all = {
      clip_of("2026-12-10/Bajas/b.mp4", "2026-12-10", "21:00:00", {headshot}, 4.0),
      clip_of("2026-12-09/Bajas/a b.mp4", "2026-12-09", "20:00:00", {kill_at(5), longshot}),
  };
  // The headshot fits both rules but ends up with golpe and zoom alone, without the explosion of
  // the "baja" rule. The long shot has no rule of its own here and takes the general one.
  const Json recipe = parsed(R"({"cantidad":2,"camara_lenta":false,"efectos":[
      {"cuando":"headshot","sonidos":["golpe"],"visuales":["zoom"]},
      {"cuando":"baja","sonidos":["explosion"],"volumen":0.5}]})");
  PlanResult plan = director_plan_over(recipe, all, "2026-12-10");

  // The two newest kills, in time order; each its own cut without slow parts:
  // [17.25, 21.8] of the first clip and [0.25, 4.0] of the second.
  const std::string expected =
      R"({"receta":)" +
      defaults_with(
          R"("cantidad":2,"orden":"recientes","periodo":"todo","arma":null,"requiere":[],)"
          R"("formato":"vertical","camara_lenta":false,"efectos":[)"
          R"({"cuando":"headshot","sonidos":["golpe"],"visuales":["zoom"],"volumen":1.0},)"
          R"({"cuando":"baja","sonidos":["explosion"],"visuales":[],"volumen":0.5}],)") +
      R"(,"bajas":[)"
      R"({"key":"2026-12-09/Bajas/a b.mp4#20.0","clip":"2026-12-09/Bajas/a b.mp4",)"
      R"("fecha":"2026-12-09","hora":"20:00:00","t":20.0,"disparo":19.85,"enemigo":"Ana",)"
      R"("medallas":[")" +
      clips::medal_label("LONGSHOT") +
      R"("],"arma":null,"categoria":null,"headshot":false,"larga":true,)"
      R"("efectos":["💥 explosión"],"regla":"cada baja",)"
      R"("thumb":"/thumb?id=2026-12-09%2FBajas%2Fa%20b.mp4&t=19.9"},)"
      R"({"key":"2026-12-10/Bajas/b.mp4#3.0","clip":"2026-12-10/Bajas/b.mp4",)"
      R"("fecha":"2026-12-10","hora":"21:00:00","t":3.0,"disparo":2.85,"enemigo":"Beto",)"
      R"("medallas":[")" +
      clips::medal_label("HEADSHOT") +
      R"("],"arma":"Kar98k","categoria":"francotirador","headshot":true,"larga":false,)"
      R"("efectos":["🥊 golpe","🔍 zoom"],"regla":"tiro a la cabeza",)"
      R"("thumb":"/thumb?id=2026-12-10%2FBajas%2Fb.mp4&t=2.9"}],)"
      R"("clips":2,"duracion":8.3,"musica":null,"pendientes":[],"sin_genero":0,"canciones":0,)"
      R"("avisos":[]})";
  EXPECT_EQ(json_compact(plan.plan), expected);

  ASSERT_EQ(plan.segments.size(), 2u);
  // The montage starts with the older clip although it stands second in the input, hence index 1.
  EXPECT_EQ(plan.segments[0].clip, 1u);
  ASSERT_EQ(plan.segments[0].timeline.tramos.size(), 1u);
  EXPECT_NEAR(plan.segments[0].timeline.tramos[0].a, 17.25, 1e-9);
  EXPECT_NEAR(plan.segments[0].timeline.tramos[0].b, 21.8, 1e-9);
  EXPECT_NEAR(plan.segments[1].timeline.salida, 3.75, 1e-9);
  ASSERT_EQ(plan.segments[1].kills.size(), 1u);
  ASSERT_EQ(plan.segments[1].kills[0].sonidos.size(), 1u);
  EXPECT_TRUE(plan.segments[1].kills[0].visuales[0].fuerte);
  EXPECT_FALSE(plan.song);

  Json slow = recipe;
  slow["camara_lenta"] = true;
  PlanResult slowed = director_plan_over(slow, all, "2026-12-10");
  // With slow motion each kill's window [t - 1, t + 0.35] plays at 0.35, eased
  // in and out by the edit's ramps.
  EXPECT_EQ(slowed.plan["duracion"], 13.7);
  // One cut with one slow window has five pieces: normal speed, ramp in, slow part, ramp out and
  // normal speed again. Index 2 is therefore the slow part.
  ASSERT_EQ(slowed.segments[0].timeline.tramos.size(), 5u);
  EXPECT_NEAR(slowed.segments[0].timeline.tramos[2].a, 19.0, 1e-9);
  EXPECT_NEAR(slowed.segments[0].timeline.tramos[2].b, 20.35, 1e-9);
  EXPECT_NEAR(slowed.segments[0].timeline.tramos[2].velocidad, 0.35, 1e-9);
}

TEST(Plan, CutsOfOneClipAndAnUnknownLength) {
  ProgramFolder folder;
  // Kills 8.9 s apart share a cut, 9.1 s apart do not; a clip without a
  // recorded length that cannot be probed counts as 20 s long.
  const std::vector<ClipRecord> all = {
      clip_of("x", "2026-12-10", "10:00:00", {kill_at(10.15), kill_at(19.05), kill_at(28.15)},
              40.0),
      clip_of("y", "2026-12-09", "10:00:00", {kill_at(19.5)}, std::nullopt),
  };
  // The recipe names no count, so the default of 5 applies and all four kills are taken.
  PlanResult plan = director_plan_over(parsed(R"({"camara_lenta":false})"), all, "2026-12-10");
  ASSERT_EQ(plan.segments.size(), 3u);
  // Clip y is a day older than x, so its cut opens the montage.
  EXPECT_EQ(plan.segments[0].clip, 1u);
  // The cut would run to 19.5 + 1.8 = 21.3 but ends at the assumed length of 20.
  EXPECT_NEAR(plan.segments[0].timeline.fin, 20.0, 1e-9);
  EXPECT_EQ(plan.segments[1].kills.size(), 2u);
  EXPECT_EQ(plan.segments[2].kills.size(), 1u);
  // Despite its name this member counts cuts: there are three, from two clips.
  EXPECT_EQ(plan.plan["clips"], 3);
}

// A kill recorded at or after its clip's end has no picture: it leaves the
// plan with a notice, before the effects are given ("ultima" is the last
// kill that stays).
TEST(Plan, KillsPastTheClipsEndAreLeftOutWithANotice) {
  ProgramFolder folder;
  // The kill at 10.0 lies exactly on the end of a 10 s clip and pins the comparison: equal already
  // counts as past the end.
  const std::vector<ClipRecord> all = {clip_of("2026-12-10/Bajas/z.mp4", "2026-12-10", "10:00:00",
                                               {kill_at(4), kill_at(10.0), kill_at(12.04)}, 10.0)};
  const Json recipe =
      parsed(R"({"cantidad":3,"camara_lenta":false,"efectos":[{"cuando":"ultima","sonidos":["golpe"]}]})");
  PlanResult plan = director_plan_over(recipe, all, "2026-12-10");
  ASSERT_EQ(plan.plan["bajas"].size(), 1u);
  EXPECT_EQ(plan.plan["bajas"][0]["key"], "2026-12-10/Bajas/z.mp4#4.0");
  // These two notices are the whole list. Three kills were asked for and found, so leaving two out
  // afterwards adds no notice about finding too few. The second 12.04 is shown with one decimal,
  // as in a key.
  EXPECT_EQ(plan.plan["avisos"],
            Json::array({"Dejé fuera la baja del segundo 10.0 de 2026-12-10/Bajas/z.mp4: el clip "
                         "dura 10.0 s.",
                         "Dejé fuera la baja del segundo 12.0 de 2026-12-10/Bajas/z.mp4: el clip "
                         "dura 10.0 s."}));
  ASSERT_EQ(plan.segments.size(), 1u);
  EXPECT_FALSE(plan.segments[0].timeline.tramos.empty());
  // Had the rules been given out before the late kills left, "ultima" would have gone to the kill
  // at 12.04 and this one would have no effect.
  EXPECT_EQ(plan.segments[0].kills[0].reglas, std::vector<std::string>{"última baja"});

  // Every kill past the end: no cut, and the first notice says why.
  const std::vector<ClipRecord> late = {
      clip_of("2026-12-10/Bajas/t.mp4", "2026-12-10", "10:00:00", {kill_at(7)}, 5.0)};
  PlanResult none = director_plan_over(Json::object(), late, "2026-12-10");
  EXPECT_TRUE(none.segments.empty());
  // Only the first notice is compared, so others may follow it in a plan that ends up empty.
  EXPECT_EQ(none.plan["avisos"][0],
            "Dejé fuera la baja del segundo 7.0 de 2026-12-10/Bajas/t.mp4: el clip dura 5.0 s.");
}

TEST(Plan, NoticesAndPendingClips) {
  ProgramFolder folder;
  const std::string no_kills =
      "No encontré bajas que cumplan el pedido. Prueba con otro periodo o sin filtros.";
  // An empty catalogue.
  PlanResult empty = director_plan_over(Json(), {}, "2026-12-10");
  // A null recipe gives the defaults, and an empty plan still has all its members: empty lists,
  // zero counts and a duration written as 0.0.
  EXPECT_EQ(json_compact(empty.plan),
            R"({"receta":)" +
                defaults_with(R"("cantidad":5,"orden":"recientes","periodo":"todo","arma":null,)"
                              R"("requiere":[],"formato":"vertical","camara_lenta":true,)"
                              R"("efectos":[],)") +
                R"(,"bajas":[],"clips":0,"duracion":0.0,"musica":null,"pendientes":[],)"
                R"("sin_genero":0,"canciones":0,"avisos":[")" +
                no_kills + R"("]})");

  KillRecord sniper = kill_at(3);
  sniper.categoria_arma = "francotirador";
  const ClipRecord newer_unjudged = clip_of("nuevo", "2026-12-10", "12:00:00", {kill_at(3)});
  const ClipRecord judged = clip_of("bueno", "2026-12-10", "11:00:00", {sniper});
  const ClipRecord judged2 = clip_of("bueno2", "2026-12-10", "10:30:00", {sniper});
  const ClipRecord older_unjudged = clip_of("viejo", "2026-12-01", "10:00:00", {kill_at(3)});
  struct Case {
    const char* name;
    std::string recipe;
    std::vector<ClipRecord> clips;
    std::vector<std::string> pendientes;
    std::vector<std::string> avisos;
  };
  // Pending clips are those that could still change the result. With a count of 2 reached by
  // "bueno" and "bueno2", the older "viejo" could not push either out and is not listed, but
  // "nuevo" is newer than both and could. With a count of 3 there is a free place, so both are
  // listed.
  const std::vector<Case> cases = {
      {"only clips to analyse",
       R"({"arma":"francotirador"})",
       {newer_unjudged},
       {"nuevo"},
       {"No encontré bajas que cumplan el pedido entre los clips analizados. Hay 1 clip(s) sin "
        "analizar con IA: analízalos para saber con qué arma fueron."}},
      {"fewer kills than asked, and clips to analyse",
       R"({"arma":"francotirador","cantidad":3})",
       {newer_unjudged, judged, judged2, older_unjudged},
       {"nuevo", "viejo"},
       {"Pediste 3 bajas y solo encontré 2.",
        "2 clip(s) con bajas no están analizados con IA, así que no sé con qué arma fueron: "
        "analízalos para que entren si son con francotirador."}},
      {"the count reached: an older clip to analyse is not listed",
       R"({"arma":"francotirador","cantidad":2})",
       {newer_unjudged, judged, judged2, older_unjudged},
       {"nuevo"},
       {"1 clip(s) con bajas no están analizados con IA, así que no sé con qué arma fueron: "
        "analízalos para que entren si son con francotirador."}},
      {"music asked of an empty library comes after the missing kills",
       R"({"musica":{"genero":"rock"}})",
       {},
       {},
       {no_kills,
        "Pediste música (rock) pero tu biblioteca está vacía: agrega canciones con «＋ "
        "🎵 Música» en el editor (hay librerías gratis)."}},
  };
  for (const Case& c : cases) {
    PlanResult plan = director_plan_over(parsed(c.recipe), c.clips, "2026-12-10");
    EXPECT_EQ(plan.plan["pendientes"], Json(c.pendientes)) << c.name;
    EXPECT_EQ(plan.plan["avisos"], Json(c.avisos)) << c.name;
  }
}

// The headshot in clip a scores 30 + 4 + 10 = 44, while b and c have 10 each, so the second place
// is a tie that goes to the newer c. Score decides which kills enter, not their order: a is the
// oldest and is still listed first.
TEST(Plan, BestFirstWithTiesToTheNewerThenTimeOrder) {
  ProgramFolder folder;
  KillRecord headshot = kill_at(3);
  headshot.medallas = {"HEADSHOT"};
  const std::vector<ClipRecord> all = {
      clip_of("c", "2026-12-10", "12:00:00", {kill_at(3)}),
      clip_of("b", "2026-12-10", "11:00:00", {kill_at(3)}),
      clip_of("a", "2026-12-09", "10:00:00", {headshot}),
  };
  PlanResult plan =
      director_plan_over(parsed(R"({"orden":"mejores","cantidad":2})"), all, "2026-12-10");
  ASSERT_EQ(plan.plan["bajas"].size(), 2u);
  EXPECT_EQ(plan.plan["bajas"][0]["key"], "a#3.0");
  EXPECT_EQ(plan.plan["bajas"][1]["key"], "c#3.0");
  PlanResult recent = director_plan_over(parsed(R"({"cantidad":2})"), all, "2026-12-10");
  EXPECT_EQ(recent.plan["bajas"][0]["key"], "b#3.0");
  EXPECT_EQ(recent.plan["bajas"][1]["key"], "c#3.0");
}

TEST(Plan, KillListLinksAndLabels) {
  ProgramFolder folder;
  // The id is encoded byte by byte in UTF-8, so ñ becomes %C3%B1. Slash, quote, blank and
  // ampersand are escaped too, since a bare & would end the id parameter early.
  EXPECT_EQ(plan_thumb_link("2026-12-09/Bajas/l'as & co ñ.mp4", 2.04),
            "/thumb?id=2026-12-09%2FBajas%2Fl%27as%20%26%20co%20%C3%B1.mp4&t=2.0");
  // Letters, digits and the four marks - _ . ~ stay as they are. A time before 0 is raised to 0.0.
  EXPECT_EQ(plan_thumb_link("A-z_0.9~", -0.1), "/thumb?id=A-z_0.9~&t=0.0");

  ClipRecord clip = clip_of("d/Bajas/k.mp4", "2026-12-10", "10:00:00", {kill_at(1)});
  // JSON has no way to write NaN, so the list has to give null for t. The key is set by hand below
  // and keeps its "#1.0".
  clip.kills[0].segundo = std::numeric_limits<double>::quiet_NaN();
  PlanSegment segment;
  PlanKill k;
  k.key = "d/Bajas/k.mp4#1.0";
  // A negative moment is kept as it is in the disparo member and is raised to 0 just for the
  // thumbnail link.
  k.disparo = -0.1;
  k.reglas = {"tiro a la cabeza", "última baja"};
  // The last sound and the last visual are names without a label, and come out as the general
  // words "sonido" and "efecto".
  k.sonidos = {{"whoosh", 1}, {"fuegos", 1}, {"explosion_fuerte", 1}, {"otro", 1}};
  k.visuales = {{"sacudida", false}, {"destello", true}, {"brillo", false}};
  // The second kill is left at its defaults, which shows that no effects give an empty list and no
  // rules an empty text, not null.
  segment.kills = {k, PlanKill{}};
  const std::vector<ClipRecord> clips = {clip};
  const std::vector<PlanSegment> segments = {segment};
  Json list = plan_kills_json(segments, clips);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["t"], nullptr);
  EXPECT_EQ(list[0]["disparo"], -0.1);
  EXPECT_EQ(list[0]["thumb"], "/thumb?id=d%2FBajas%2Fk.mp4&t=0.0");
  EXPECT_EQ(list[0]["regla"], "tiro a la cabeza + última baja");
  EXPECT_EQ(list[0]["efectos"], Json({"💨 whoosh", "🎆 fuegos artificiales", "💥💥 explosión fuerte",
                                      "sonido", "📳 sacudida", "⚡ destello", "efecto"}));
  EXPECT_EQ(list[0]["medallas"], Json::array());
  EXPECT_EQ(list[0]["enemigo"], nullptr);
  EXPECT_EQ(list[1]["efectos"], Json::array());
  EXPECT_EQ(list[1]["regla"], "");
}

}  // namespace
}  // namespace tlv::director
