// The montage's song: the file the user chose, else the library song whose
// genre, tags and name best match the genre words of the request.
#include <algorithm>

#include "base/json_read.h"
#include "base/unicode.h"
#include "director/internal.h"
#include "director/text_format.h"

namespace tlv::director {
namespace {

// A request word and the words it adds, separated by blanks.
struct Synonyms {
  std::string_view key;
  std::string_view words;
};
constexpr Synonyms kSynonyms[] = {
    {"pesado", "heavy metal hard"},
    {"metal", "heavy metalcore"},
    {"rock", "guitarra guitar"},
    {"electronica", "electronic edm electro dubstep house"},
    {"epica", "epic orquestal cinematic trailer"},
    {"trap", "hip hop rap"},
    {"rap", "hip hop trap"},
    {"phonk", "drift"},
    {"lofi", "chill lo"},
    {"intensa", "energetica agresiva energetic aggressive"},
    {"agresiva", "intensa aggressive"},
};

// Written without accents because they are compared after normalisation: "música" arrives here as
// "musica". Words under three bytes need no entry, as the length test drops them first.
constexpr std::string_view kStopWords[] = {"del",  "una",  "con",    "que",    "muy",
                                           "algo", "tipo", "musica", "estilo", "cancion"};

// Cuts at Unicode white space, not only at the ASCII blank. A run of blanks, or blanks at either
// end, gives no empty words.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  std::string word;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8_decode(text, pos);
    if (unicode::is_white_space(cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string holds an unspecified value; clearing it makes the next word start
      // empty.
      word.clear();
    } else {
      word.append(text.substr(start, pos - start));
    }
  }
  // The last word has no blank after it to push it out.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// An empty library and a failed match get different texts because the user has to do different
// things about them. The hint about songs without a genre appears only when there are some;
// otherwise the tail is empty and the sentence just ends.
std::string no_music_notice(std::string_view genero, std::size_t songs, std::size_t without_genre) {
  if (songs == 0) {
    return format_text(
        "Pediste música ({}) pero tu biblioteca está vacía: agrega canciones con «＋ 🎵 Música» "
        "en el editor (hay librerías gratis).",
        {genero});
  }
  std::string tail;
  if (without_genre > 0) {
    tail = format_text(
        ": {} canción(es) no tienen género; usa «🎧 Que la IA escuche mi biblioteca» o elige una "
        "abajo",
        {std::to_string(without_genre)});
  }
  return format_text("No encontré «{}» en tu biblioteca{}.", {genero, tail});
}

}  // namespace

// Makes requests and song texts comparable: "Électro-Rock" becomes "electro rock". Lower case
// comes first, so the switch needs only the small accented letters. Both sides of a match must
// pass through here.
std::string match_text_normalize(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  std::string out;
  out.reserve(lower.size());
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8_decode(lower, pos);
    switch (cp) {
      case U'á':
        out += 'a';
        continue;
      case U'é':
        out += 'e';
        continue;
      case U'í':
        out += 'i';
        continue;
      case U'ñ':
        out += 'n';
        continue;
      case U'ó':
        out += 'o';
        continue;
      case U'ú':
      case U'ü':
        out += 'u';
        continue;
      default:
        break;
    }
    if (cp < 0x80) {
      const char c = static_cast<char>(cp);
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      // Punctuation becomes a blank and not nothing, so "hip-hop" gives the two words "hip hop"
      // that the synonyms also use.
      out += alnum ? c : ' ';
    } else if (unicode::is_letter_or_number(cp)) {
      // Letters outside the switch keep their own bytes, so a title in another alphabet can still
      // be matched.
      out.append(lower, start, pos - start);
    } else {
      out += ' ';
    }
  }
  return out;
}

namespace {

// The words of a normalised text without the stop words.
std::vector<std::string> music_request_tokens(std::string_view normalised) {
  std::vector<std::string> words;
  for (std::string& word : split_words(normalised)) {
    // The size is in bytes. Short words go because they would match too many songs.
    if (word.size() < 3 || std::ranges::find(kStopWords, word) != std::end(kStopWords)) continue;
    words.push_back(std::move(word));
  }
  return words;
}

}  // namespace

// Turns the request into a sorted set of words. "trap rap" gives hip, hop, rap and trap, each
// once, although both words add "hip hop" and each adds the other.
std::vector<std::string> music_request_words(std::string_view genero) {
  std::vector<std::string> words = music_request_tokens(match_text_normalize(genero));
  // Only the request's own words are expanded, not the added ones: "pesado" brings in "metal", but
  // not the "metalcore" that "metal" would add.
  const std::size_t own = words.size();
  for (std::size_t i = 0; i < own; ++i) {
    for (const Synonyms& entry : kSynonyms) {
      if (words[i] != entry.key) continue;
      // Added words skip the length test, so the "lo" of "lofi" survives and can match a song
      // tagged "lo-fi". The loop reads words by index because this push may move the vector's
      // storage.
      for (std::string& added : split_words(entry.words)) words.push_back(std::move(added));
    }
  }
  std::ranges::sort(words);
  // std::unique removes only neighbouring duplicates, hence the sort before it. A duplicate left
  // here would count twice in a song's score.
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

// Counts the request words found in the song, not the places where they occur: a word in both the
// genre and the name adds one.
std::size_t song_match_count(std::span<const std::string> words, const music::SongRecord& song) {
  std::string tags;
  for (const std::string& tag : song.etiquetas) {
    if (!tags.empty()) tags += ' ';
    tags += tag;
  }
  // The blanks keep the last word of one field from fusing with the first of the next.
  const std::vector<std::string> song_words =
      split_words(match_text_normalize(song.genero + " " + tags + " " + song.nombre));
  std::size_t count = 0;
  for (const std::string& w : words) {
    // Words over four bytes match as a prefix, shorter ones only whole: "metal" finds "metalcore",
    // while "rap" does not find "rapido".
    const bool hit = std::ranges::any_of(
        song_words, [&](const std::string& s) { return w.size() > 4 ? s.starts_with(w) : s == w; });
    if (hit) ++count;
  }
  return count;
}

namespace {

// The matching songs of the library (indexes), best first: more words
// matched, then more energy, then later in the library.
std::vector<std::size_t> plan_song_ranking(std::span<const std::string> words,
                                           std::span<const music::SongRecord> songs) {
  std::vector<std::pair<std::size_t, std::size_t>> matched;  // (count, index)
  if (words.empty()) return {};
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const std::size_t n = song_match_count(words, songs[i]);
    // A song that matches no word is left out altogether, so high energy alone cannot get it
    // chosen.
    if (n > 0) matched.emplace_back(n, i);
  }
  // Later songs win ties on the count and the energy.
  std::ranges::sort(matched, [&](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first > y.first;
    if (songs[x.second].energia != songs[y.second].energia) {
      return songs[x.second].energia > songs[y.second].energia;
    }
    // Indexes are unique, so no two entries compare equal and the order is fixed even though this
    // sort is not stable.
    return x.second > y.second;
  });
  std::vector<std::size_t> order;
  for (const auto& [count, index] : matched) order.push_back(index);
  return order;
}

}  // namespace

// The head of the ranking, without the check for readable songs that plan_music makes.
std::optional<std::size_t> plan_song_choose(std::span<const std::string> words,
                                            std::span<const music::SongRecord> songs) {
  const std::vector<std::size_t> order = plan_song_ranking(words, songs);
  if (order.empty()) return std::nullopt;
  return order.front();
}

MusicChoice plan_music(const Json& recipe, const std::vector<music::SongRecord>& songs) {
  MusicChoice choice;
  // JSON null is the answer for "no music" on the early returns below. The two counts are filled
  // in before them, so the plan can show them in that case too.
  choice.musica = nullptr;
  choice.canciones = songs.size();
  choice.sin_genero = static_cast<std::size_t>(
      std::ranges::count_if(songs, [](const music::SongRecord& s) { return s.genero.empty(); }));
  const Json& music = json_member_or_null(recipe, "musica");
  if (!music.is_object()) return choice;
  const Json& genre = json_member_or_null(music, "genero");
  const std::string genero = genre.is_string() ? genre.get<std::string>() : "";

  // The chosen file first, then the songs of the genre words, best first.
  std::vector<std::size_t> order;
  const Json& file = json_member_or_null(music, "archivo");
  if (file.is_string()) {
    auto it = std::ranges::find_if(songs, [&](const music::SongRecord& s) {
      return s.archivo == file.get_ref<const std::string&>();
    });
    if (it != songs.end()) order.push_back(static_cast<std::size_t>(it - songs.begin()));
  }
  // A chosen file that also matches the genre keeps its first place and is not tried twice, which
  // could repeat its notice. The other matches stay behind it as fallbacks.
  for (std::size_t i : plan_song_ranking(music_request_words(genero), songs)) {
    if (std::ranges::find(order, i) == order.end()) order.push_back(i);
  }
  if (order.empty()) {
    choice.avisos.push_back(no_music_notice(genero, songs.size(), choice.sin_genero));
    return choice;
  }

  // Takes the first song in order that can be used. With order 4, 2 and song 4 of zero length, one
  // notice is added and song 2 is taken.
  std::optional<std::size_t> chosen;
  SongEnergy energy;
  for (std::size_t i : order) {
    // A song whose energy was not measured is accepted; only a measured length that is not above
    // zero rules it out. The value is declared outside the loop because the chosen song's drop and
    // length are read after it.
    energy = song_energy_get(songs[i]);
    // A song of no length cannot be mixed: the montage would fail on it.
    if (energy.measured && !(energy.dur > 0)) {
      choice.avisos.push_back(format_text(
          "No pude leer la canción «{}» (¿archivo dañado?): no la uso.", {songs[i].nombre}));
      continue;
    }
    chosen = i;
    break;
  }
  // Each candidate failed and has left its own notice, so no general one is added.
  if (!chosen) return choice;

  const music::SongRecord& song = songs[*chosen];
  Json out = Json::object();
  out["archivo"] = song.archivo;
  out["nombre"] = song.nombre;
  out["genero"] = song.genero;
  out["drop"] = energy.drop;
  out["dur"] = energy.dur;
  out["credito"] = song.credito;
  out["sincronizar"] = json_member_or_null(music, "sincronizar");
  out["volumen"] = json_member_or_null(music, "volumen");
  choice.musica = std::move(out);
  // The full record travels beside the JSON, which carries only some of its fields.
  choice.song = song;
  return choice;
}

}  // namespace tlv::director
