/*
 * Checks the texts offered for publishing a clip: title, description and hashtags for each
 * network, and the list of destinations shown for a video format. Data flows from the clip record
 * and the music credits into shared text parts, and from those into the texts of each network,
 * which are last merged with the destination table. Some tests enter at the parts to control the
 * lengths exactly, others go through the whole path, including the saved edit. The order of
 * networks and members is part of what is checked.
 */
#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "clips/clips.h"
#include "edit/edit.h"
#include "support.h"

namespace tlv::clips {
namespace {

using catalog::clip_network_texts;

// Builds a kill with just the fields the texts depend on here; the rest keep their defaults.
KillRecord kill(std::vector<std::string> medals = {}, std::optional<std::string> motivo = {}) {
  KillRecord k;
  k.medallas = std::move(medals);
  k.motivo = std::move(motivo);
  return k;
}

// Returns the hashtag line of one network. The title limit of 100 is needed for the call but plays
// no part in the result read here.
std::string tag_line(const ClipRecord& clip, std::string_view key) {
  return network_post_text(clip_text_parts(clip, {}), key, 100)["hashtags"].get<std::string>();
}

// The rows are compared in order, and a later test picks Kick from this table by its index, 3.
TEST(Texts, DestinationTable) {
  std::vector<std::string> rows;
  for (const PublishDestination& d : publish_destinations()) {
    rows.push_back(std::string(d.clave) + "|" + std::string(d.nombre) + "|" +
                   std::string(d.formato));
    EXPECT_TRUE(d.subir.starts_with("https://")) << d.subir;
  }
  EXPECT_EQ(rows,
            (std::vector<std::string>{"tiktok|TikTok|vertical", "shorts|YouTube Shorts|vertical",
                                      "twitch|Twitch|horizontal", "kick|Kick|horizontal",
                                      "youtube|YouTube (normal)|horizontal"}));
}

TEST(Texts, NetworksInTheirOwnOrder) {
  testing::TempFolder tmp;
  ClipRecord clip;
  std::vector<std::string> keys;
  // The members come back as written, with "titulo" before "descripcion", so the JSON type must
  // keep insertion order; sorted keys would fail here.
  const Json texts = clip_network_texts(clip);
  for (const auto& [key, value] : texts.items()) {
    keys.push_back(key);
    std::vector<std::string> members;
    for (const auto& [m, v] : value.items()) members.push_back(m);
    EXPECT_EQ(members, (std::vector<std::string>{"titulo", "descripcion", "hashtags"}));
  }
  // This order differs from the destination table: youtube comes before twitch here and last
  // there.
  EXPECT_EQ(keys, (std::vector<std::string>{"tiktok", "shorts", "youtube", "twitch", "kick"}));
}

// Without AI texts the title is the streak caption. The description joins the labels of one kill
// with commas, the kills with " · ", and adds the context after " | ". Parts that are empty leave
// no separator behind, so a clip with nothing to tell has an empty description.
TEST(Texts, WithoutAiTheKillsSpeak) {
  ClipRecord clip;
  clip.kills = {kill({}, "A"), kill({}, "B")};
  clip.kills[0].medallas = {"HEADSHOT"};
  clip.partida = Json{{"modo", "Resurgence"}, {"mapa", "Rebirth"}};
  const ClipTextParts parts = clip_text_parts(clip, {});
  EXPECT_EQ(parts.title, kill_streak_caption(clip.kills));
  ASSERT_FALSE(parts.context.empty());
  const std::string first = [&] {
    std::string s;
    for (const auto& l : kill_labels(clip.kills[0])) s += (s.empty() ? "" : ", ") + l;
    return s;
  }();
  EXPECT_EQ(parts.description, first + " · B | " + parts.context);

  ClipRecord bare;
  EXPECT_EQ(clip_text_parts(bare, {}).title, kill_streak_caption({}));
  EXPECT_EQ(clip_text_parts(bare, {}).description, "");

  ClipRecord context_only;
  context_only.partida = Json{{"modo", "Battle Royale"}};
  const ClipTextParts c = clip_text_parts(context_only, {});
  EXPECT_EQ(c.description, c.context);
}

// AI texts are trimmed and replaced one by one: a title that is blank or not text falls back to
// the streak caption, while the description beside it is still used. With no AI description, the
// kill's own label "X" is taken.
TEST(Texts, AiTitleAndDescription) {
  struct Case {
    Json ia;
    std::string title;
    std::string description;
  };
  ClipRecord clip;
  clip.kills = {kill({}, "X")};
  const std::string caption = kill_streak_caption(clip.kills);
  const Case cases[] = {
      {Json{{"titulo", "  Gran jugada "}, {"descripcion", " Texto "}}, "Gran jugada", "Texto"},
      {Json{{"titulo", "   "}, {"descripcion", "De la IA"}}, caption, "De la IA"},
      {Json{{"titulo", 5}}, caption, "X"},
  };
  for (const Case& c : cases) {
    clip.ia = c.ia;
    const ClipTextParts parts = clip_text_parts(clip, {});
    EXPECT_EQ(parts.title, c.title) << c.ia.dump();
    EXPECT_EQ(parts.description, c.description) << c.ia.dump();
  }
}

TEST(Texts, TitlesAndLimits) {
  ClipRecord clip;
  ClipTextParts parts = clip_text_parts(clip, {});
  parts.title = std::string(60, 'a');
  parts.context = std::string(57, 'c');  // with " | " the title is 120 characters
  const std::string full = parts.title + " | " + parts.context;
  const Json texts = clip_texts_from_parts(parts);
  // The full title has 60 + 3 + 57 = 120 characters. YouTube keeps the first 100. Shorts keeps 92,
  // because " #Shorts" takes the other 8. Twitch and Kick have room for all 120, and TikTok gets
  // the title without the context.
  EXPECT_EQ(texts["youtube"]["titulo"], full.substr(0, 100));
  EXPECT_EQ(texts["shorts"]["titulo"], full.substr(0, 92) + " #Shorts");
  EXPECT_EQ(texts["twitch"]["titulo"], full);
  EXPECT_EQ(texts["kick"]["titulo"], full);
  EXPECT_EQ(texts["tiktok"]["titulo"], parts.title);

  // Characters, not bytes: 100 accented letters fit YouTube's 100.
  std::string accented;
  for (int i = 0; i < 101; ++i) accented += "é";
  parts.context.clear();
  parts.title = accented;
  const Json cut = clip_texts_from_parts(parts);
  // Each "é" takes two bytes in UTF-8, so 100 characters are 200 bytes. A cut by bytes would leave
  // just 50 letters.
  EXPECT_EQ(cut["youtube"]["titulo"], accented.substr(0, 200));
  EXPECT_EQ(cut["tiktok"]["titulo"], accented);
}

TEST(Texts, HashtagLines) {
  struct Case {
    const char* name;
    std::optional<Json> partida;
    std::vector<KillRecord> kills;
    std::optional<Json> ia;
    std::string key;
    std::string line;
  };
  const std::string base = "#warzone #callofduty #cod #gaming";
  // Tags follow a fixed order: the common ones, then mode, map, kills and AI tags, with the
  // network's own at the start for Shorts or the end for TikTok. Up to four AI tags are taken
  // after non-texts are skipped but before repeats are dropped: "Clutch", "#clutch", "fyp", "win"
  // use up the four, so "extra" is lost and three remain. TikTok's own #fyp is dropped only when
  // it directly follows another. Twitch stops at six, so the four common tags plus mode and map
  // leave no room for the kills.
  const Case cases[] = {
      {"plain youtube", {}, {}, {}, "youtube", base},
      {"tiktok ends with its own", {}, {}, {}, "tiktok", base + " #fyp #parati #warzoneclips"},
      {"shorts begins with #shorts", {}, {}, {}, "shorts", "#shorts " + base},
      {"resurgence first",
       Json{{"modo", "BATTLE resurGENCE"}},
       {},
       {},
       "youtube",
       base + " #resurgence"},
      {"br words", Json{{"modo", "BR Trios"}}, {}, {}, "youtube", base + " #battleroyale"},
      {"other mode", Json{{"modo", "Plunder"}}, {}, {}, "youtube", base},
      {"map letters only",
       Json{{"mapa", "Vondel's Isle 2"}},
       {},
       {},
       "youtube",
       base + " #vondelsisle2"},
      {"one kill, HeadShot", {}, {kill({"HeadShot"})}, {}, "youtube", base + " #headshot"},
      {"headshot once, multikill",
       {},
       {kill({"headshot"}), kill({"HEADSHOT"})},
       {},
       "youtube",
       base + " #headshot #multikill"},
      {"ai tags",
       {},
       {},
       Json{{"hashtags", {"Clutch", "#clutch", "fyp", "win", "extra"}}},
       "youtube",
       base + " #Clutch #fyp #win"},
      {"tiktok keeps #fyp twice",
       {},
       {},
       Json{{"hashtags", {"fyp", "win"}}},
       "tiktok",
       base + " #fyp #win #fyp #parati #warzoneclips"},
      {"ai non-texts skipped",
       {},
       {},
       Json{{"hashtags", {1, "a", nullptr, "b", "c", "d", "e"}}},
       "youtube",
       base + " #a #b #c #d"},
      {"twitch keeps six",
       Json{{"modo", "resurgence"}, {"mapa", "Rebirth"}},
       {kill({"headshot"}), kill()},
       {},
       "twitch",
       base + " #resurgence #rebirth"},
      {"adjacent equal tags once",
       {},
       {},
       Json{{"hashtags", {"fyp"}}},
       "tiktok",
       base + " #fyp #parati #warzoneclips"},
  };
  for (const Case& c : cases) {
    ClipRecord clip;
    clip.partida = c.partida;
    clip.kills = c.kills;
    clip.ia = c.ia;
    EXPECT_EQ(tag_line(clip, c.key), c.line) << c.name;
  }
}

// The description is the text, the credits, a blank line and the hashtags. Each credit brings its
// own leading newline, so without credits nothing extra appears. An empty text still leaves the
// two newlines before the tags.
TEST(Texts, DescriptionCarriesCreditsAndTags) {
  ClipRecord clip;
  const ClipTextParts none = clip_text_parts(clip, {});
  const Json bare = network_post_text(none, "youtube", 100);
  EXPECT_EQ(bare["descripcion"], "\n\n" + bare["hashtags"].get<std::string>());

  clip.kills = {kill({}, "A")};
  const ClipTextParts parts = clip_text_parts(clip, {"Song 1 by X", "Song 2"});
  EXPECT_EQ(parts.credits, "\n🎵 Song 1 by X\n🎵 Song 2");
  const Json t = network_post_text(parts, "kick", 140);
  EXPECT_EQ(t["descripcion"], "A\n🎵 Song 1 by X\n🎵 Song 2\n\n" + t["hashtags"].get<std::string>());
}

// The credits come from the edit saved under the clip's id, so the id must be set before the first
// call. Calling again after the file is written shows that the edit is read anew. A track with
// "on" set to false gives no credit, and a track without that member counts as on.
TEST(Texts, CreditsFromTheSavedEdit) {
  testing::TempFolder tmp;
  ClipRecord clip;
  clip.id = "2026-12-04/Bajas/clip.mp4";
  clip.kills = {kill({}, "A")};
  const std::string tags = clip_network_texts(clip)["youtube"]["hashtags"].get<std::string>();
  EXPECT_EQ(clip_network_texts(clip)["youtube"]["descripcion"], "A\n\n" + tags);

  testing::write_json(edit::edit_path(clip.id),
                      Json{{"piezas", Json::array()},
                           {"musica",
                            {{{"archivo", "a.mp3"}, {"credito", "Song by X"}},
                             {{"archivo", "b.mp3"}, {"credito", "Off"}, {"on", false}},
                             {{"archivo", "c.mp3"}, {"credito", "Other"}}}}});
  EXPECT_EQ(clip_network_texts(clip)["youtube"]["descripcion"],
            "A\n🎵 Song by X\n🎵 Other\n\n" + tags);
}

// The texts are altered on purpose: Kick has none, and Twitch carries a stale "clave". The
// destination must still appear without texts, with its three table members alone, and the table's
// key must replace the stale one.
TEST(Texts, Destinations) {
  testing::TempFolder tmp;
  ClipRecord clip;
  Json texts = clip_network_texts(clip);
  texts.erase("kick");
  texts["twitch"]["clave"] = "old";
  const std::vector<Json> vertical = destinations_json("vertical", texts);
  ASSERT_EQ(vertical.size(), 2u);
  EXPECT_EQ(vertical[0]["clave"], "tiktok");
  EXPECT_EQ(vertical[1]["nombre"], "YouTube Shorts");
  std::vector<std::string> members;
  for (const auto& [m, v] : vertical[0].items()) members.push_back(m);
  // The texts come first and the table members are appended after them.
  EXPECT_EQ(members, (std::vector<std::string>{"titulo", "descripcion", "hashtags", "clave",
                                               "nombre", "subir"}));

  const std::vector<Json> horizontal = destinations_json("horizontal", texts);
  ASSERT_EQ(horizontal.size(), 3u);
  EXPECT_EQ(horizontal[0]["clave"], "twitch");
  EXPECT_EQ(horizontal[0].begin().key(), "titulo");
  EXPECT_EQ(horizontal[1], (Json{{"clave", "kick"},
                                 {"nombre", "Kick"},
                                 {"subir", std::string(publish_destinations()[3].subir)}}));
  EXPECT_EQ(horizontal[2]["nombre"], "YouTube (normal)");
  // The format is matched with its case, so "Vertical" finds no destination.
  EXPECT_TRUE(destinations_json("Vertical", texts).empty());
}

}  // namespace
}  // namespace tlv::clips
