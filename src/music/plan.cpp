// Search planning: the user's Spanish words become an English query for the
// free-music libraries, from a table of phrases or through the AI.
#include <algorithm>
#include <string>
#include <vector>

#include "ai/ai.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unicode.h"
#include "music/internal.h"

namespace tlv::music {
namespace {

// Defined further down.
std::vector<std::string> genre_search_tags(const std::vector<std::string>& tags);

// The phrase is looked for byte by byte in lower-cased text, so it must be lower case itself, and
// a spelling with and without accent needs two rows. The tag is the English word that goes into
// the query.
struct Phrase {
  std::string_view phrase;
  std::string_view tag;
};

// Examined in this order; a phrase matches anywhere, also inside a word.
constexpr Phrase kPhrases[] = {
    {"rock pesado", "heavy rock"}, {"metal", "metal"},
    {"rock", "rock"},              {"electrónica", "electronic"},
    {"electronica", "electronic"}, {"épica", "epic"},
    {"epica", "epic"},             {"épico", "epic"},
    {"orquestal", "orchestral"},   {"trap", "trap"},
    {"hip hop", "hip hop"},        {"rap", "rap"},
    {"phonk", "phonk"},            {"dubstep", "dubstep"},
    {"synthwave", "synthwave"},    {"lo-fi", "lofi"},
    {"lofi", "lofi"},              {"tranquila", "chill"},
    {"relajada", "chill"},         {"intensa", "intense"},
    {"agresiva", "aggressive"},    {"rápida", "fast"},
    {"rapida", "fast"},            {"rápido", "fast"},
    {"rapido", "fast"},            {"pesado", "heavy"},
    {"pesada", "heavy"},           {"acción", "action"},
    {"accion", "action"},          {"guitarra", "guitar"},
    {"batería", "drums"},          {"techno", "techno"},
    {"house", "house"},            {"drum and bass", "drum and bass"},
    {"cumbia", "cumbia"},          {"reggaeton", "reggaeton"},
    {"pop", "pop"},                {"suspenso", "suspense"},
    {"misterio", "dark"},          {"oscura", "dark"},
    {"victoria", "victory"},       {"energética", "energetic"},
};

// Compared with a whole tag, not a part of it: "heavy rock" is not in this list and so gives no
// genre tag.
constexpr std::string_view kGenreWords[] = {
    "rock", "metal", "electronic", "hip hop", "trap",  "dubstep",   "techno",
    "house", "pop",  "orchestral", "epic",    "lofi",  "synthwave", "rap",
};

constexpr std::string_view kInstrumentalPhrases[] = {"sin voz", "instrumental", "sin letra"};
constexpr std::string_view kSpeedWords[] = {"verylow", "low", "medium", "high", "veryhigh"};
constexpr std::string_view kDefaultQuery = "epic gaming";
constexpr std::size_t kMaxJamendoTags = 3;
constexpr std::size_t kLocalQueryWords = 5;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Splits at any Unicode white space, decoding one code point at a time, and stops once it has
// `limit` words. Runs of blanks yield no empty words.
std::vector<std::string> words_of(std::string_view text, std::size_t limit) {
  std::vector<std::string> words;
  std::string current;
  std::size_t pos = 0;
  while (pos < text.size() && words.size() < limit) {
    const std::size_t start = pos;
    const char32_t cp = utf8_decode(text, pos);
    if (unicode::is_white_space(cp)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has no guaranteed content; clearing it makes it usable for the next
      // word.
      current.clear();
    } else {
      // Copies the original bytes of the code point; utf8_decode has moved pos past them.
      current.append(text.substr(start, pos - start));
    }
  }
  if (!current.empty() && words.size() < limit) words.push_back(std::move(current));
  return words;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

// For "Rock épico sin voz" the rows "rock" and "épico" match, giving the text "rock epic", the
// genre tags "rock" and "epic", and instrumental set by "sin voz". The words follow the table's
// order, not the user's.
LocalQuery music_query_local(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  std::vector<std::string> tags;
  for (const Phrase& row : kPhrases) {
    if (!contains(lower, row.phrase)) continue;
    // Skips a tag already contained in an earlier one, which makes the table's order matter. "rock
    // pesado" first gives "heavy rock", and the later rows for "rock" and "pesado" then add
    // nothing; in the same way "trap" hides the "rap" found inside it.
    const bool covered = std::any_of(tags.begin(), tags.end(),
                                     [&](const std::string& t) { return contains(t, row.tag); });
    if (!covered) tags.emplace_back(row.tag);
  }
  LocalQuery query;
  query.genre_tags = genre_search_tags(tags);
  query.instrumental =
      std::any_of(std::begin(kInstrumentalPhrases), std::end(kInstrumentalPhrases),
                  [&](std::string_view phrase) { return contains(lower, phrase); });
  // Without a known phrase the user's own words are searched untranslated, at most five: "música
  // para un final muy triste" becomes "música para un final muy".
  query.text = tags.empty() ? joined(words_of(lower, kLocalQueryWords), " ") : joined(tags, " ");
  return query;
}

namespace {

// The tags that are genre words, with their blanks removed.
std::vector<std::string> genre_search_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> genres;
  for (const std::string& tag : tags) {
    // Compared before the blanks go, because the list holds "hip hop" while the result is
    // "hiphop". Mood words such as "chill" are dropped here but stay in the query text.
    if (std::find(std::begin(kGenreWords), std::end(kGenreWords), tag) == std::end(kGenreWords)) {
      continue;
    }
    std::string compact;
    for (const char c : tag) {
      if (c != ' ') compact += c;
    }
    genres.push_back(std::move(compact));
  }
  return genres;
}

}  // namespace

namespace {

// Moves to the next string element that is a Jamendo speed word and gives it.
std::optional<std::string> speed_word(Json::const_iterator& at, Json::const_iterator end) {
  for (; at != end; ++at) {
    if (!at->is_string()) continue;
    const std::string& text = at->get_ref<const std::string&>();
    if (std::find(std::begin(kSpeedWords), std::end(kSpeedWords), text) == std::end(kSpeedWords)) {
      continue;
    }
    std::string word = text;
    // The caller's iterator is the only state between calls; without this step the next call would
    // find the same word again and the loop in plan_speed_words would not end.
    ++at;
    return word;
  }
  return std::nullopt;
}

}  // namespace

// Builds the same keys the AI is asked for, so the plan_ readers below work on either plan. The
// phrase table knows no speeds, so "velocidad" stays empty.
Json music_local_plan(std::string_view planning_text) {
  const LocalQuery query = music_query_local(planning_text);
  Json plan = Json::object();
  plan["q"] = query.text;
  plan["tags"] = query.genre_tags;
  plan["velocidad"] = Json::array();
  plan["instrumental"] = query.instrumental;
  plan["genero"] = std::string(planning_text);
  return plan;
}

// The speeds offered here must match kSpeedWords, since plan_speed_words drops other words, and
// the limit of three genres matches kMaxJamendoTags.
std::string music_plan_prompt(std::string_view planning_text) {
  return "Convierte esta descripción de música de fondo para un video de Call of Duty: Warzone "
         "en una búsqueda para\n"
         "librerías de música libre (Openverse y Jamendo, que indexan en inglés): «" +
         std::string(planning_text) +
         "».\n"
         "Responde SOLO un objeto JSON: {\"q\": \"2 a 5 palabras en inglés (géneros, ánimo, "
         "instrumentos)\", \"tags\": [\"1 a 3 géneros de\n"
         "Jamendo en inglés y minúsculas, p. ej. rock, metal, electronic, hiphop, dubstep, techno, "
         "epic, orchestral, soundtrack, pop\"],\n"
         "\"velocidad\": [\"de verylow, low, medium, high, veryhigh; vacío si no importa\"], "
         "\"instrumental\": true, \"genero\": \"el género en\n"
         "español, corto\"}. \"instrumental\": true si pide sin voz/instrumental o si no dice "
         "nada (para videos suele ser mejor).";
}

// The local plan is built first because each way the AI can fall short returns it: not wanted, no
// provider, a failed request, or an answer without a usable "q".
Json music_search_plan(std::string_view planning_text, bool ia) {
  Json local = music_local_plan(planning_text);
  if (!ia || ai::ai_providers().empty()) return local;
  Result<Json> answer = ai::ai_ask_text(music_plan_prompt(planning_text));
  if (!answer) {
    log_line(one_line("[MÚSICA] la IA no pudo armar la búsqueda: " + answer.error()));
    return local;
  }
  const Json* q = json_member(*answer, "q");
  // Only "q" decides whether the AI's plan is taken. Its other keys may be missing or of the wrong
  // type, as the plan_ readers check them one by one.
  if (q != nullptr && q->is_string() && !unicode::trim(q->get_ref<const std::string&>()).empty()) {
    return std::move(*answer);
  }
  return local;
}

std::string plan_query_text(const Json& plan) {
  const Json* q = json_member(plan, "q");
  // The default stands in only for a missing or non-string "q"; a blank one comes back as an empty
  // string.
  if (q == nullptr || !q->is_string()) return std::string(kDefaultQuery);
  return std::string(unicode::trim(q->get_ref<const std::string&>()));
}

std::vector<std::string> plan_jamendo_tags(const Json& plan) {
  std::vector<std::string> tags;
  const Json* list = json_member(plan, "tags");
  if (list == nullptr || !list->is_array()) return tags;
  for (const Json& item : *list) {
    // Counts accepted tags, so non-strings and blank strings do not use up a place. "Hip Hop" is
    // kept as "hiphop".
    if (tags.size() == kMaxJamendoTags) break;
    if (!item.is_string()) continue;
    std::string tag;
    for (const char c : unicode::to_lower(unicode::trim(item.get_ref<const std::string&>()))) {
      if (c != ' ') tag += c;
    }
    if (!tag.empty()) tags.push_back(std::move(tag));
  }
  return tags;
}

// Keeps order and duplicates and ignores the rest: ["fast", "high", 3, "low"] gives "high" and
// "low". The match is exact, so "High" is dropped as well.
std::vector<std::string> plan_speed_words(const Json& plan) {
  std::vector<std::string> words;
  const Json* list = json_member(plan, "velocidad");
  if (list == nullptr || !list->is_array()) return words;
  auto at = list->cbegin();
  while (std::optional<std::string> word = speed_word(at, list->cend())) {
    words.push_back(std::move(*word));
  }
  return words;
}

bool plan_instrumental(const Json& plan) {
  const Json* flag = json_member(plan, "instrumental");
  // Only a real boolean counts: a missing flag or the string "false" means instrumental, the
  // default the prompt also states. The local plan sets a boolean itself, so the default concerns
  // AI plans.
  return flag != nullptr && flag->is_boolean() ? flag->get<bool>() : true;
}

}  // namespace tlv::music
