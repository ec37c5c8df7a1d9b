/*
 * Checks how a clip's stored edit becomes the cut that is rendered. Each test writes an edit file
 * as raw JSON, asks for the effective edit and compares its timeline with fixed times or with the
 * automatic plan. Without a usable edit the plan applies; otherwise pieces and slow parts are each
 * taken from the file or from the current proposal, depending on the auto flags or, where those
 * are missing, on a comparison. The microphone and music tests read the same file through their
 * own functions. A stored file stays in place until the next store or its removal, so the order of
 * steps within a test matters.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/folders.h"
#include "edit/edit.h"
#include "support.h"

namespace tlv::edit {
namespace {

using testing::clip_in;
using testing::default_slow;
using testing::kill_at;

class Effective : public ::testing::Test {
 protected:
  // Writes the JSON as given instead of saving through the editor's code, so a test can store
  // shapes that are malformed or lack fields.
  void store(const Json& file) { testing::write_text(edit_path(clip.id), file.dump(2)); }
  EffectiveEdit effective(double duration = 60) {
    return clip_effective_edit(clip, duration, default_slow());
  }

  testing::TempFolder tmp;
  // Built from the temporary folder's path, so it has to be declared after tmp.
  clips::ClipRecord clip = clip_in(tmp.path());
};

void expect_same_cut(const EditTimeline& x, const EditTimeline& y) {
  // The loop indexes both lists by the first one's size, so a difference in length must stop the
  // helper here. A fatal failure leaves this function alone; the calling test goes on.
  ASSERT_EQ(x.tramos.size(), y.tramos.size());
  for (std::size_t i = 0; i < x.tramos.size(); ++i) {
    EXPECT_DOUBLE_EQ(x.tramos[i].a, y.tramos[i].a);
    EXPECT_DOUBLE_EQ(x.tramos[i].b, y.tramos[i].b);
    EXPECT_DOUBLE_EQ(x.tramos[i].velocidad, y.tramos[i].velocidad);
  }
  EXPECT_DOUBLE_EQ(x.salida, y.salida);
  EXPECT_DOUBLE_EQ(x.portada, y.portada);
}

// A render job reads the edit once and renders that one: a save made
// after the reading changes nothing of what it renders.
TEST_F(Effective, AnEditReadBeforeIsRenderedWhateverIsSavedSince) {
  store(Json{{"clip", clip.id}, {"piezas", Json::array({Json{{"a", 0}, {"b", 10}}})},
             {"lentos", Json::array()}, {"lentos_auto", false}, {"piezas_auto", false},
             {"juego", false}});
  const StoredEdit before = edit_read(clip.id);
  store(Json{{"clip", clip.id}, {"piezas", Json::array({Json{{"a", 0}, {"b", 2}}})},
             {"lentos", Json::array()}, {"lentos_auto", false}, {"piezas_auto", false}});
  // The reading taken earlier is passed in, so the 10 s piece counts. The next call reads the file
  // again and gets the 2 s piece.
  EXPECT_DOUBLE_EQ(clip_effective_edit(clip, 60, default_slow(), before).timeline.salida, 10);
  EXPECT_DOUBLE_EQ(effective().timeline.salida, 2);
  // The second save has no "juego" at all, so the value can come from nowhere but the first
  // reading.
  EXPECT_EQ(edit_of(before)->juego, false);
  // The stamp kept with the reading no longer matches the file's, which is how a later save can be
  // noticed.
  EXPECT_NE(before.stamp, edit_stamp(clip.id));
}

TEST_F(Effective, WithoutAUsableEditThePlanApplies) {
  clip.kills = {kill_at(20)};
  const EditTimeline plan = clip_auto_plan(clip, 60, default_slow());
  // In order: no file, a single piece switched off, an empty list, and an object where a list is
  // expected. The null case must stay first, because it relies on nothing having been stored yet.
  const Json files[] = {
      nullptr,
      Json::parse(R"({"piezas":[{"a":0,"b":30,"on":false}]})"),
      Json::parse(R"({"piezas":[]})"),
      Json::parse(R"({"piezas":{"a":0,"b":30}})"),
  };
  for (const Json& file : files) {
    SCOPED_TRACE(file.dump());
    if (!file.is_null()) store(file);
    EffectiveEdit got = effective();
    EXPECT_FALSE(got.edit.has_value());
    expect_same_cut(got.timeline, plan);
  }
}

TEST_F(Effective, StoredPiecesAndSlowParts) {
  // The pieces are out of order on purpose. The one from -1 is clipped to 0–5, the 0.04 s one is
  // dropped and the one at 30 is off, which leaves 0–5 and 20–25. Of the slow parts, 1–2 stays and
  // the one of 0.14 s is dropped.
  store(Json::parse(R"({"piezas_auto":false,"lentos_auto":false,
      "piezas":[{"a":20,"b":25},{"a":-1,"b":5},{"a":10,"b":10.04},{"a":30,"b":40,"on":false}],
      "lentos":[{"a":1,"b":2,"evento":""},{"a":22,"b":22.14,"evento":""}]})"));
  EffectiveEdit got = effective();
  ASSERT_TRUE(got.edit.has_value());
  const EditTimeline& t = got.timeline;
  EXPECT_DOUBLE_EQ(t.inicio, 0);
  EXPECT_DOUBLE_EQ(t.fin, 25);
  ASSERT_EQ(t.lentos.size(), 1u);
  EXPECT_DOUBLE_EQ(t.lentos[0].first, 1);
  ASSERT_FALSE(t.tramos.empty());
  EXPECT_DOUBLE_EQ(t.tramos.front().a, 0);
  // The last piece comes out as one segment starting at 20, so the dropped slow part at 22 didn't
  // split it.
  EXPECT_DOUBLE_EQ(t.tramos.back().a, 20);
  EXPECT_DOUBLE_EQ(t.tramos.back().b, 25);
  for (const RenderSegment& s : t.tramos) EXPECT_FALSE(s.a >= 10 && s.b <= 10.04);
}

TEST_F(Effective, StoredSlowPartOfTheShortestLengthIsPlayedSlow) {
  // The editor's shortest slow part, at ends whose difference falls just
  // below or above 0.15 in binary, and one a hundredth shorter.
  struct Case {
    double a, b;
    bool slowed;
  };
  // In binary, 4.0 - 3.85 comes out slightly under 0.15, so a plain comparison with the minimum
  // would reject a length the editor allows. The last case, 0.14 s long, must still be rejected.
  const Case cases[] = {{3.85, 4.0, true}, {7.0, 7.15, true}, {22.1, 22.25, true},
                        {0.45, 0.6, true}, {12.3, 12.44, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " to " + std::to_string(c.b));
    Json file = Json::parse(R"({"piezas_auto":false,"lentos_auto":false,
        "piezas":[{"a":0,"b":30}],"lentos":[{"evento":""}]})");
    file["lentos"][0]["a"] = c.a;
    file["lentos"][0]["b"] = c.b;
    store(file);
    const EditTimeline t = effective().timeline;
    // The ramps run at 0.675, halfway between 0.35 and normal speed, so a limit of 0.5 finds the
    // slow part itself and not a ramp beside it.
    const auto slow = std::find_if(t.tramos.begin(), t.tramos.end(), [](const RenderSegment& s) {
      return s.velocidad < 0.5;
    });
    ASSERT_EQ(slow != t.tramos.end(), c.slowed);
    EXPECT_EQ(t.lentos.size(), c.slowed ? 1u : 0u);
    // Past this point slow refers to a real segment. For the total, 0.15 s at 0.35 lasts about
    // 0.43 s and 0.44 s of ramps at 0.675 about 0.65 s, so the 30 s piece plays for about 30.49 s.
    if (!c.slowed) continue;
    EXPECT_DOUBLE_EQ(slow->a, c.a);
    EXPECT_DOUBLE_EQ(slow->b, c.b);
    // Slowed with its two ramps.
    EXPECT_NEAR(t.salida, 30 - 0.15 - 0.44 + 0.15 / 0.35 + 0.44 / 0.675, 0.001);
  }
}

TEST_F(Effective, PiecesInStartOrderAndCoverInsideThem) {
  clip.kills = {kill_at(15), kill_at(22, "Otro")};
  clip.ia = Json::parse(R"({"portada":15})");
  store(Json::parse(R"({"piezas_auto":false,"lentos_auto":false,
      "piezas":[{"a":20,"b":25},{"a":5,"b":10}],"lentos":[]})"));
  EffectiveEdit got = effective();
  const EditTimeline& t = got.timeline;
  ASSERT_EQ(t.tramos.size(), 2u);
  EXPECT_DOUBLE_EQ(t.tramos[0].a, 5);
  EXPECT_DOUBLE_EQ(t.tramos[1].a, 20);
  EXPECT_DOUBLE_EQ(t.inicio, 5);
  EXPECT_DOUBLE_EQ(t.fin, 25);
  // The plan's cover (15 s) is cut out: the first event inside a kept piece.
  EXPECT_DOUBLE_EQ(t.portada, 22);
  // The kill at 15 falls in the gap between 10 and 20, so it gives no moment; the one at 22
  // remains.
  ASSERT_EQ(t.momentos.size(), 1u);
  EXPECT_EQ(t.momentos[0].texto, "Baja: Otro");

  // An event exactly at a piece's end is a moment; with none, the cover is
  // the first kept second.
  clip.kills = {kill_at(10)};
  // The proposed cover at 15 is still cut out, so the kill at 10 takes its place. Once the kills
  // are cleared as well, the start of the first piece, 5, is used.
  clip.ia = Json::parse(R"({"portada":15})");
  got = effective();
  ASSERT_EQ(got.timeline.momentos.size(), 1u);
  EXPECT_DOUBLE_EQ(got.timeline.portada, 10);
  clip.kills.clear();
  clip.ia = Json::parse(R"({"portada":15})");
  EXPECT_DOUBLE_EQ(effective().timeline.portada, 5);
}

TEST_F(Effective, FlagsFollowTheCurrentProposal) {
  clip.kills = {kill_at(20)};
  const EditRecord proposal = auto_slow_windows(clip, 60, default_slow());
  ASSERT_EQ(proposal.piezas.size(), 3u);
  ASSERT_EQ(proposal.lentos.size(), 1u);
  // The stored lists contradict the proposal on purpose: one piece over the whole clip and no slow
  // part. With both flags set they must be ignored.
  store(Json::parse(R"({"piezas_auto":true,"lentos_auto":true,
      "piezas":[{"a":0,"b":60}],"lentos":[]})"));
  EffectiveEdit got = effective();
  ASSERT_TRUE(got.edit);
  EXPECT_EQ(got.edit->piezas.size(), 3u);
  EXPECT_EQ(got.edit->lentos.size(), 1u);
  // The kept part runs from 3 s before the kill at 20 to 2.5 s after it.
  EXPECT_DOUBLE_EQ(got.timeline.inicio, 17);
  EXPECT_DOUBLE_EQ(got.timeline.fin, 22.5);

  // The plan moves (a later kill): the followed pieces move with it.
  clip.kills = {kill_at(30)};
  // The file isn't stored again: following means that the proposal is worked out anew from the
  // clip's present kills, so 30 - 3 gives 27.
  EXPECT_DOUBLE_EQ(effective().timeline.inicio, 27);
}

TEST_F(Effective, WithoutFlagsTheStoredListsAreCompared) {
  clip.kills = {kill_at(20)};
  struct Case {
    const char* name;
    double shift;
    const char* label;
    bool pieces_follow;
    bool slow_follow;
  };
  const Case cases[] = {
      {"pieces 0.01 s off follow; labelled slow parts follow", 0.01, "Baja", true, true},
      {"pieces 0.02 s off do not follow", 0.02, "Baja", false, true},
      {"an unlabelled slow part keeps the stored ones", 0.01, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json pieces = Json::array();
    for (const EditPiece& p : auto_slow_windows(clip, 60, default_slow()).piezas) {
      // Both ends move by the same amount, so each piece keeps its length and the shift alone
      // decides whether it still matches.
      pieces.push_back(Json{{"a", p.a + c.shift}, {"b", p.b + c.shift}, {"on", p.on}});
    }
    // Neither flag is written, which is what makes the comparison decide. The slow part at 40 lies
    // far from the proposed one at 19, so the result shows plainly which of the two was used.
    store(Json{{"piezas", pieces},
               {"lentos", Json::array({Json{{"a", 40}, {"b", 41}, {"evento", c.label}}})}});
    EffectiveEdit got = effective();
    ASSERT_TRUE(got.edit);
    // Exact equality is intended: a followed piece ends at the proposal's own 17.0, a stored one
    // at 17.01 or 17.02.
    EXPECT_EQ(got.edit->piezas[0].b == 17.0, c.pieces_follow);
    EXPECT_EQ(got.edit->lentos[0].a == 19.0, c.slow_follow);
  }
}

TEST_F(Effective, PiecesMatchingTheProposalWithoutDownsFollow) {
  clips::KillRecord kill = kill_at(20);
  clip.kills = {kill};
  clips::DownEvent down;
  down.segundo = 12;
  down.enemigo = "Rival";
  clip.downs = {down};
  clips::ClipRecord bare = clip;
  bare.downs.clear();
  const EditRecord without = auto_slow_windows(bare, 60, default_slow());
  const EditRecord with = auto_slow_windows(clip, 60, default_slow());
  // If the down didn't move the first cut, the last check would pass whether or not the pieces
  // followed.
  ASSERT_NE(without.piezas[0].b, with.piezas[0].b);
  Json pieces = Json::array();
  for (const EditPiece& p : without.piezas) {
    pieces.push_back(Json{{"a", p.a}, {"b", p.b}, {"on", p.on}});
  }
  // The pieces have no flag and equal the proposal made without downs. They still count as
  // following, and the result takes the proposal that includes the down.
  store(Json{{"lentos_auto", false}, {"piezas", pieces}, {"lentos", Json::array()}});
  EffectiveEdit got = effective();
  ASSERT_TRUE(got.edit);
  EXPECT_DOUBLE_EQ(got.edit->piezas[0].b, with.piezas[0].b);
}

TEST_F(Effective, MicrophoneTrackFollowsTheSwitch) {
  const auto mic = clip.path.parent_path() / "clip_mic.wav";
  testing::write_text(mic, "RIFF");
  clip.audio = nullptr;
  ASSERT_TRUE(edit_mic_track(clip));
  EXPECT_EQ(edit_mic_track(clip)->archivo, mic);
  // The switch is read even though an edit with no pieces is of no use for the cut.
  store(Json::parse(R"({"piezas":[],"microfono":true})"));
  EXPECT_TRUE(edit_mic_track(clip));
  store(Json::parse(R"({"piezas":[],"microfono":false})"));
  EXPECT_FALSE(edit_mic_track(clip));
  clip.audio = Json{{"microfono", "integrado"}};
  // The stored edit has the microphone off, which alone would give no track. With it removed, the
  // clip's "integrado" is the reason, although the WAV file is still there.
  std::filesystem::remove(edit_path(clip.id));
  EXPECT_FALSE(edit_mic_track(clip));
}

TEST_F(Effective, MusicForTheRenderAndCredits) {
  const auto songs = data_dir() / "musica";
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
    testing::write_text(songs / name, "ID3");
  }
  // None of the four can be rendered: one has volume 0, one is off, one has its sole part off, and
  // gone.mp3 was not created. The credits don't depend on that, and a name that returns after
  // another one is listed again.
  store(Json::parse(R"({"piezas":[],"musica":[
      {"archivo":"a.mp3","vol":0,"credito":"A"},
      {"archivo":"b.mp3","on":false,"credito":"A"},
      {"archivo":"c.mp3","partes":[{"a":0,"b":5,"on":false}],"credito":"B"},
      {"archivo":"gone.mp3","credito":"A"}]})"));
  EXPECT_TRUE(edit_music_export(clip.id).empty());
  EXPECT_EQ(edit_music_names(clip.id), (std::vector<std::string>{"A", "B", "A"}));

  // A track without parts exports an empty list, not one part covering the song. In the second
  // track the part that is off is left out, so the one at 9 moves up to index 1.
  store(Json::parse(R"({"piezas":[],"musica":[
      {"archivo":"d.mp3","desde":3,"vol":0.5,"fundido":true},
      {"archivo":"c.mp3","partes":[{"a":0,"b":5},{"a":6,"b":8,"on":false},{"a":9,"b":12}]}]})"));
  auto tracks = edit_music_export(clip.id);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].archivo, songs / "d.mp3");
  EXPECT_TRUE(tracks[0].partes.empty());
  EXPECT_DOUBLE_EQ(tracks[0].desde, 3);
  EXPECT_DOUBLE_EQ(tracks[0].vol, 0.5);
  EXPECT_TRUE(tracks[0].fundido);
  ASSERT_EQ(tracks[1].partes.size(), 2u);
  EXPECT_DOUBLE_EQ(tracks[1].partes[1].first, 9);
  // Neither track has a credit, and no file name is listed in its place.
  EXPECT_TRUE(edit_music_names(clip.id).empty());
}

}  // namespace
}  // namespace tlv::edit
