// Planning, request addresses, found tracks, licences and ranking of the
// free-music search: pure functions, checked as tables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "music/internal.h"

namespace tlv::music {
namespace {

using Strings = std::vector<std::string>;

// Keys come out in the order the object iterates them, so comparing with a list also checks the
// order of the members.
std::vector<std::string> members_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(MusicPlan, PhraseTable) {
  struct Case {
    std::string text;
    std::string query;
    Strings genres;
    bool instrumental;
  };
  // Known words are turned into English search words, whose order need not follow the text: "rock
  // pesado" gives "heavy rock". When none is known, the first five words stay as typed, so "con
  // amigos" and "seis" fall away. Tabs, line breaks and the no-break space also separate words.
  const std::vector<Case> cases = {
      {"rock pesado rápido sin voz", "heavy rock fast", {}, true},
      // "rap" hides inside "rapido".
      {"rock rapido", "rock rap fast", {"rock", "rap"}, false},
      {"hip hop", "hip hop", {"hiphop"}, false},
      {"música épica intensa para video de videojuegos", "epic intense", {"epic"}, false},
      {"canciones para jugar de noche con amigos", "canciones para jugar de noche", {}, false},
      {"ROCK ÉPICA", "rock epic", {"rock", "epic"}, false},
      {"rock épica", "rock epic", {"rock", "epic"}, false},
      {"trap instrumental", "trap", {"trap"}, true},  // no "rap" after "trap"
      {"  lo-fi\ttranquila  sin letra ", "lofi chill", {"lofi"}, true},
      {"drum and bass y batería", "drums drum and bass", {}, false},
      {"uno  dos\u00a0tres\ncuatro cinco seis", "uno dos tres cuatro cinco", {}, false},
  };
  for (const Case& c : cases) {
    const LocalQuery q = music_query_local(c.text);
    EXPECT_EQ(q.text, c.query) << c.text;
    // Tags can differ from the query words: "hip hop" stays two words in the query but becomes the
    // single tag "hiphop". "drum and bass" gives query words and no tag.
    EXPECT_EQ(q.genre_tags, c.genres) << c.text;
    EXPECT_EQ(q.instrumental, c.instrumental) << c.text;
  }
}

TEST(MusicPlan, LocalPlanObject) {
  const Json plan = music_local_plan("rock pesado rápido sin voz");
  EXPECT_EQ(members_of(plan), (Strings{"q", "tags", "velocidad", "instrumental", "genero"}));
  // A fast request leaves this list empty in the local plan. The speed shows only as the word
  // "fast" in the query.
  EXPECT_EQ(plan["velocidad"], Json::array());
  EXPECT_EQ(plan["genero"], "rock pesado rápido sin voz");
  // Without ia the plan is always the local one.
  EXPECT_EQ(music_search_plan("rock pesado rápido sin voz", false), plan);
}

TEST(MusicPlan, Readers) {
  const Json ai = Json::parse(R"({
    "q": "  dark synth  ",
    "tags": ["Hip Hop", "", 3, "rock", "metal", "epic"],
    "velocidad": ["high", "High", "fast", "high", 4],
    "genero": "synth oscuro"})");
  EXPECT_EQ(plan_query_text(ai), "dark synth");
  // Tags are lower-cased and joined into one word, so "Hip Hop" becomes "hiphop". The empty one
  // and the number 3 are skipped without taking a place, and the list stops at three, which leaves
  // out "epic".
  EXPECT_EQ(plan_jamendo_tags(ai), (Strings{"hiphop", "rock", "metal"}));
  // Only the exact word "high" gets through from this list. "High", "fast" and the number are
  // dropped, while a repeated word stays twice.
  EXPECT_EQ(plan_speed_words(ai), (Strings{"high", "high"}));
  EXPECT_TRUE(plan_instrumental(ai));  // missing counts as true

  // Every member has the wrong type here. The readers must fall back to their defaults instead of
  // throwing, because the plan may come from an AI.
  const Json odd = Json::parse(R"({"q": 5, "tags": "rock", "velocidad": {}, "instrumental": "no"})");
  EXPECT_EQ(plan_query_text(odd), "epic gaming");
  EXPECT_TRUE(plan_jamendo_tags(odd).empty());
  EXPECT_TRUE(plan_speed_words(odd).empty());
  // Only a real false turns this off. The text "no" is not false, so it counts as true.
  EXPECT_TRUE(plan_instrumental(odd));
  EXPECT_FALSE(plan_instrumental(Json::parse(R"({"instrumental": false})")));
  // A null plan, which is no object at all, reads like an empty one.
  EXPECT_EQ(plan_query_text(Json()), "epic gaming");
}

TEST(MusicPlan, PromptHasSixLines) {
  const std::string prompt = music_plan_prompt("rock «x»");
  // Starts at one because the last line has no line break after it: five breaks make six lines.
  std::size_t lines = 1;
  for (const char c : prompt) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 6u);
  EXPECT_FALSE(prompt.ends_with('\n'));
  // Guillemets in the request are passed on as they are, so here they end up nested inside those
  // of the prompt.
  EXPECT_NE(prompt.find("(Openverse y Jamendo, que indexan en inglés): «rock «x»».\n"),
            std::string::npos);
  EXPECT_TRUE(prompt.ends_with("(para videos suele ser mejor)."));
}

TEST(MusicProviders, FormEncoding) {
  // Blanks become plus signs. Other characters are encoded byte by byte: "é" is the two UTF-8
  // bytes C3 and A9, so it gives %C3%A9.
  EXPECT_EQ(query_form_encode("rock & roll épico"), "rock+%26+roll+%C3%A9pico");
  // A literal plus must become %2B, since a bare one would be read as a blank. Hyphen, dot,
  // underscore and tilde stay as they are.
  EXPECT_EQ(query_form_encode("a+b-c._~/#%"), "a%2Bb-c._~%2F%23%25");
  EXPECT_EQ(query_form_encode(""), "");
  // Small values are padded to two digits: a byte of zero is %00, not %0.
  EXPECT_EQ(query_form_encode_char(0), "%00");
  EXPECT_EQ(query_form_encode_char(0xFF), "%FF");
}

TEST(MusicProviders, Addresses) {
  // The part that the Jamendo addresses share for client id "abc". The table below lists only what
  // the plan adds after it.
  const std::string fixed = std::string(kJamendoBase) +
                            "?client_id=abc&format=json&limit=20&include=musicinfo"
                            "&audiodlformat=mp32&audioformat=mp32";
  const Json local = music_local_plan("rock pesado rápido sin voz");
  EXPECT_EQ(openverse_url(local), std::string(kOpenverseBase) +
                                      "?q=heavy+rock+fast&category=music&page_size=20"
                                      "&mature=false");
  struct Case {
    Json plan;
    std::string tail;
  };
  // A plan with tags sends fuzzytags with an order by popularity and leaves its query text out. A
  // plan without tags sends the text as search. Several tags or speeds are joined by a plus sign,
  // and an instrumental value of false adds no parameter.
  const std::vector<Case> cases = {
      {local, "&search=heavy+rock+fast&vocalinstrumental=instrumental"},
      {Json::parse(R"({"q": "x", "tags": ["hiphop", "rock"], "velocidad": ["high", "high"],
                       "instrumental": true})"),
       "&fuzzytags=hiphop+rock&order=popularity_total&speed=high+high"
       "&vocalinstrumental=instrumental"},
      {music_local_plan("canciones de noche"), "&search=canciones+de+noche"},
      // A tag from the AI cannot add parameters of its own.
      {Json::parse(R"({"q": "x", "tags": ["r&b", "a#b=c"], "instrumental": false})"),
       "&fuzzytags=r%26b+a%23b%3Dc&order=popularity_total"},
  };
  for (const Case& c : cases) EXPECT_EQ(jamendo_url(c.plan, "abc"), fixed + c.tail) << c.plan;
  // The client id is typed in by the user, so it is encoded as well: "a b&c" must stay one value.
  EXPECT_TRUE(jamendo_url(local, "a b&c")
                  .starts_with(std::string(kJamendoBase) + "?client_id=a+b%26c&format=json"));
}

TEST(FoundTracks, LicenceClasses) {
  struct Case {
    std::string text;
    std::string tipo;
  };
  // The input may be a whole address or a bare code, in upper or lower case. The strictest part
  // decides: "by-nc-nd" is nd although it also holds nc and by, and "by-nc-sa" is nc rather than
  // credito.
  const std::vector<Case> cases = {
      {"https://creativecommons.org/licenses/by-nc-nd/4.0/", "nd"},
      {"https://creativecommons.org/licenses/by-nc-sa/3.0", "nc"},
      {"https://creativecommons.org/licenses/by-sa/4.0/", "credito"},
      {"https://creativecommons.org/publicdomain/zero/1.0/", "libre"},
      {"pdm", "libre"},
      {"cc0", "libre"},
      {"sampling+", "otra"},
      {"", "otra"},
      {"BY-N", "credito"},
      {"zero", "libre"},
      {"mark", "libre"},
      {"trademark", "libre"},
      {"by", "credito"},
      {"by-nc", "nc"},
      {"http://x/licenses/by-nd/", "nd"},
  };
  for (const Case& c : cases) EXPECT_EQ(licence_class(c.text).tipo, c.tipo) << c.text;
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"cc0", "🟢 Libre uso"},
      {"by-nd", "⛔ No permite modificarla"},
      {"by-nc", "🔴 Solo sin fines de lucro · pide créditos"},
      {"by", "🟡 Pide mencionar créditos"},
      {"gpl", "⚪ Revisa la licencia"},
  };
  for (const auto& [code, label] : labels) EXPECT_EQ(licence_class(code).label, label);
}

TEST(FoundTracks, LicenceNames) {
  EXPECT_EQ(licence_display_name("CC0", std::nullopt), "CC0");
  EXPECT_EQ(licence_display_name(" pdm ", std::nullopt), "Dominio público");
  // An empty code leaves the prefix with its blank. The Openverse defaults further down expect
  // this same "CC " in the licence and in the credit line.
  EXPECT_EQ(licence_display_name("", std::nullopt), "CC ");
  EXPECT_EQ(licence_display_name("by-nc-sa", "4.0"), "CC BY-NC-SA 4.0");
  EXPECT_EQ(licence_display_name("by", std::nullopt), "CC BY");
  // Code and version are both read from the path: by-nc-sa/3.0 gives "CC BY-NC-SA 3.0". Without a
  // version the name ends after the code.
  EXPECT_EQ(jamendo_licence_name("http://creativecommons.org/licenses/by-nc-sa/3.0/"),
            "CC BY-NC-SA 3.0");
  EXPECT_EQ(jamendo_licence_name("https://creativecommons.org/licenses/by/"), "CC BY");
  EXPECT_EQ(jamendo_licence_name(""), "Licencia Jamendo");
  EXPECT_EQ(https_url("http://"), "https://");
  EXPECT_EQ(https_url("http://a/b"), "https://a/b");
  EXPECT_EQ(https_url("HTTP://x"), "HTTP://x");
  EXPECT_EQ(https_url("ftp://x"), "ftp://x");
  EXPECT_EQ(https_url("http:/"), "http:/");
  // A libre track leaves the page out of its credit even when there is one. The other classes add
  // it after the licence unless it is empty, as in the next check.
  EXPECT_EQ(music_credit_line("T", "A", "CC0", "libre", "https://p"), "Música: «T» de A (CC0)");
  EXPECT_EQ(music_credit_line("T", "A", "CC BY-NC 4.0", "nc", ""), "Música: «T» de A (CC BY-NC 4.0)");
  EXPECT_EQ(music_credit_line("T", "A", "CC BY 4.0", "credito", "https://p"),
            "Música: «T» de A (CC BY 4.0) · https://p");
}

// Each call moves the iterator past the track it returns and past unusable entries before it. An
// empty result means the list is used up, and that ends the loop.
std::vector<Json> all_tracks(const Json& results, bool jamendo) {
  std::vector<Json> out;
  auto at = results.cbegin();
  while (auto t = jamendo ? jamendo_track(at, results.cend()) : openverse_track(at, results.cend())) {
    out.push_back(std::move(*t));
  }
  return out;
}

TEST(FoundTracks, OpenverseDefaultsAndFull) {
  // The first two entries have no usable audio address and are dropped, so five entries give three
  // tracks. The third has nothing but an address and shows the defaults.
  const Json results = Json::parse(R"([
    {"title": "sin url"},
    {"url": ""},
    {"url": "http://cdn.test/a.mp3"},
    {"id": "abc", "url": "https://cdn.test/b", "title": "  Lluvia ", "creator": " Ana ",
     "duration": 183500, "foreign_landing_url": "https://pagina.test/b", "filetype": "MP32",
     "license": "by-nc", "license_version": "4.0", "license_url": "https://cc.test/by-nc/4.0",
     "provider": "", "source": "jamendo",
     "genres": ["Rock", "rock"], "tags": [{"name": "Rock"}, {"name": 5}, {"x": 1}]},
    {"url": "https://cdn.test/c", "source": "freesound", "license": "cc0",
     "genres": ["rock", "pop"], "tags": [{"name": "rock"}]}
  ])");
  const std::vector<Json> tracks = all_tracks(results, false);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(members_of(tracks[0]),
            (Strings{"id", "fuente", "origen", "titulo", "artista", "dur", "audio", "escuchar",
                     "pagina", "ext", "licencia", "licencia_url", "tipo", "tipo_texto", "credito",
                     "etiquetas"}));
  // A bare entry still gets all sixteen members. The audio address is raised to https, and the
  // unknown duration and licence address are null rather than left out.
  EXPECT_EQ(tracks[0], Json::parse(R"J({
    "id": "ov:", "fuente": "Openverse · openverse", "origen": "openverse",
    "titulo": "Sin título", "artista": "Desconocido", "dur": null,
    "audio": "https://cdn.test/a.mp3", "escuchar": "https://cdn.test/a.mp3", "pagina": "",
    "ext": "mp3", "licencia": "CC ", "licencia_url": null, "tipo": "otra",
    "tipo_texto": "⚪ Revisa la licencia", "credito": "Música: «Sin título» de Desconocido (CC )",
    "etiquetas": []})J"));
  EXPECT_EQ(tracks[1]["id"], "ov:abc");
  EXPECT_EQ(tracks[1]["fuente"], "Openverse · ");  // an empty provider still counts
  EXPECT_EQ(tracks[1]["titulo"], "Lluvia");
  EXPECT_EQ(tracks[1]["artista"], "Ana");
  // Openverse sends milliseconds and the track keeps seconds: 183500 / 1000 = 183.5.
  EXPECT_EQ(tracks[1]["dur"], 183.5);
  // The file type "MP32" is turned into the plain extension mp3. The address has no extension to
  // take it from.
  EXPECT_EQ(tracks[1]["ext"], "mp3");
  EXPECT_EQ(tracks[1]["licencia"], "CC BY-NC 4.0");
  EXPECT_EQ(tracks[1]["licencia_url"], "https://cc.test/by-nc/4.0");
  EXPECT_EQ(tracks[1]["tipo"], "nc");
  EXPECT_EQ(tracks[1]["credito"], "Música: «Lluvia» de Ana (CC BY-NC 4.0) · https://pagina.test/b");
  // The genres come first, then the tag names, in lower case. "rock" three times in a row shrinks
  // to one, and the tags without a text name are skipped.
  EXPECT_EQ(tracks[1]["etiquetas"], Json::parse(R"(["rock"])"));
  EXPECT_EQ(tracks[2]["fuente"], "Openverse · freesound");
  EXPECT_EQ(tracks[2]["licencia"], "CC0");
  // Only equal neighbours are merged. Here "pop" stands between the two, so "rock" appears twice.
  EXPECT_EQ(tracks[2]["etiquetas"], Json::parse(R"(["rock", "pop", "rock"])"));
}

TEST(FoundTracks, JamendoDefaultsAndFull) {
  // The first entry has an address but forbids the download, so it is dropped. The third does not
  // say, and that counts as allowed.
  const Json results = Json::parse(R"([
    {"audiodownload_allowed": false, "audiodownload": "https://dl.test/no.mp3"},
    {"audiodownload": ""},
    {"audiodownload": "http://dl.test/a.mp3"},
    {"id": 1234, "name": " Tormenta ", "artist_name": "Beto", "duration": 95,
     "audio": "http://stream.test/1234", "audiodownload": "https://dl.test/1234.mp3",
     "audiodownload_allowed": true, "shareurl": "https://jamendo.test/t/1234",
     "license_ccurl": "http://creativecommons.org/licenses/by-sa/3.0/",
     "musicinfo": {"vocalinstrumental": "instrumental", "speed": "high",
                   "tags": {"genres": ["Rock", 3], "instruments": ["Guitar"], "vartags": ["Epic"]}}}
  ])");
  const std::vector<Json> tracks = all_tracks(results, true);
  ASSERT_EQ(tracks.size(), 2u);
  // A missing id appears as the text "null" and a missing licence address as an empty string,
  // where the Openverse track has an empty id part and null.
  EXPECT_EQ(tracks[0], Json::parse(R"J({
    "id": "jm:null", "fuente": "Jamendo", "origen": "jamendo",
    "titulo": "Sin título", "artista": "Desconocido", "dur": null,
    "audio": "https://dl.test/a.mp3", "escuchar": "https://dl.test/a.mp3", "pagina": "",
    "ext": "mp3", "licencia": "Licencia Jamendo", "licencia_url": "", "tipo": "otra",
    "tipo_texto": "⚪ Revisa la licencia",
    "credito": "Música: «Sin título» de Desconocido (Licencia Jamendo)", "etiquetas": []})J"));
  EXPECT_EQ(tracks[1]["id"], "jm:1234");
  EXPECT_EQ(tracks[1]["titulo"], "Tormenta");
  // Jamendo already sends seconds, so the number is taken as it is.
  EXPECT_EQ(tracks[1]["dur"], 95);
  // Listening uses the stream address, raised to https, when there is one. Without it the download
  // address serves for both, as in the first track.
  EXPECT_EQ(tracks[1]["escuchar"], "https://stream.test/1234");
  EXPECT_EQ(tracks[1]["licencia"], "CC BY-SA 3.0");
  EXPECT_EQ(tracks[1]["tipo"], "credito");
  // Genres, instruments and vartags follow one another, then the speed with its prefix, then the
  // vocal kind. The number among the genres is skipped.
  EXPECT_EQ(tracks[1]["etiquetas"],
            Json::parse(R"(["rock", "guitar", "epic", "velocidad high", "instrumental"])"));
}

Json track(std::string titulo, std::string origen, std::string tipo, Json dur = 60) {
  return Json{{"titulo", std::move(titulo)}, {"artista", "x"}, {"dur", std::move(dur)},
              {"origen", std::move(origen)}, {"tipo", std::move(tipo)}};
}

Strings titles(const std::vector<Json>& tracks) {
  Strings out;
  for (const Json& t : tracks) out.push_back(t["titulo"]);
  return out;
}

TEST(MusicSearch, RankingTakesLicenceThenTurn) {
  // The turn is a track's place within its own source, counted over all classes. In libre, o1 has
  // turn 0, j2 turn 1 and o3 turn 2. In nc, j1 has turn 0 and o2 turn 1, so j1 goes first although
  // it was merged later.
  const std::vector<Json> merged = {track("o1", "openverse", "libre"), track("o2", "openverse", "nc"),
                                    track("o3", "openverse", "libre"), track("j1", "jamendo", "nc"),
                                    track("j2", "jamendo", "libre")};
  EXPECT_EQ(titles(rank_tracks(merged)), (Strings{"o1", "j2", "o3", "j1", "o2"}));

  // The classes run credito, otra, nd, and an unknown or missing one goes last. Among those, "sin
  // tipo" is the first of its own source and comes before "x", the third from Openverse.
  const std::vector<Json> mixed = {track("nd", "openverse", "nd"), track("otra", "openverse", "otra"),
                                   track("x", "openverse", "rara"), track("cred", "jamendo", "credito"),
                                   Json{{"titulo", "sin tipo"}}};
  EXPECT_EQ(titles(rank_tracks(mixed)), (Strings{"cred", "otra", "nd", "sin tipo", "x"}));

  std::vector<Json> many;
  for (int i = 0; i < 40; ++i) many.push_back(track(std::to_string(i), "openverse", "libre"));
  // However many tracks come in, the ranking returns at most sixteen.
  EXPECT_EQ(rank_tracks(many).size(), 16u);
}

TEST(MusicSearch, DuplicatesByTitleAndArtist) {
  // The filter stores each new title and artist in this set and answers false when the pair is
  // already there, so the order of the calls decides which copy stays.
  std::set<std::string> seen;
  EXPECT_TRUE(track_dedup_filter(seen, Json{{"titulo", "Lluvia"}, {"artista", "Ana"}}));
  EXPECT_FALSE(track_dedup_filter(seen, Json{{"titulo", "LLUVIA"}, {"artista", "ana"}}));
  // Case is ignored but blanks are not: the blank at the end makes this another title.
  EXPECT_TRUE(track_dedup_filter(seen, Json{{"titulo", "Lluvia "}, {"artista", "Ana"}}));
  EXPECT_TRUE(track_dedup_filter(seen, Json{{"titulo", 5}}));
  // A title that is no text counts as empty, and so does a missing one. The object before this
  // already left the empty pair in the set, so this one is a duplicate.
  EXPECT_FALSE(track_dedup_filter(seen, Json::object()));
}

TEST(MusicSearch, CacheKeys) {
  EXPECT_EQ(music_search_cache_key("", false, ""), "false|");
  // The words are trimmed and lower-cased, accented letters included, so spellings that differ
  // only in this share one entry.
  EXPECT_EQ(music_search_cache_key("  Rock ÉPICO ", true, ""), "true|rock épico");
  const std::string with_id = music_search_cache_key("rock", false, "id-1");
  EXPECT_TRUE(with_id.starts_with("false|rock|")) << with_id;
  // The client id must change the key without being readable in it, so the third part cannot be
  // the id as typed.
  EXPECT_EQ(with_id.find("id-1"), std::string::npos);
  EXPECT_NE(with_id, music_search_cache_key("rock", false, "id-2"));
}

}  // namespace
}  // namespace tlv::music
