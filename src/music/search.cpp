// The free-music search: plan, both libraries asked at once on their own
// threads, duplicates and short tracks dropped, the freest licences first
// with the sources taking turns, and the reply kept for 15 minutes.
#include <algorithm>
#include <map>
#include <mutex>

#include "base/json_read.h"
#include "common/clock.h"
#include "base/settings.h"
#include "base/unicode.h"
#include "common/clock.h"
#include "music/internal.h"
#include "upd/sha.h"
#include "os/background.h"

namespace tlv::music {
namespace {

constexpr auto kCacheAgeLimit = std::chrono::seconds(900);
constexpr double kShortestTrack = 30;
constexpr std::string_view kJamendoKeyNotice =
    "Con tu clave gratis de Jamendo (Ajustes → Música gratis) salen más canciones.";
constexpr std::string_view kNothingFound =
    "No encontré canciones con eso. Prueba con otras palabras (por ejemplo «rock», "
    "«electrónica épica»).";

struct CacheEntry {
  SteadyTime stored;
  Json reply;
};
struct SearchCache {
  std::mutex lock;
  std::map<std::string, CacheEntry, std::less<>> entries;
};
// Built on first use, which C++ makes thread-safe. Whoever touches the entries must hold the lock
// beside them.
SearchCache& cache() {
  static SearchCache c;
  return c;
}

// Returns a copy, so the caller may change it without the lock. An entry exactly 900 seconds old
// already counts as expired; it stays in the map until a store under the same key replaces it.
std::optional<Json> cache_lookup(const std::string& key) {
  SearchCache& c = cache();
  std::lock_guard hold(c.lock);
  const auto it = c.entries.find(key);
  if (it == c.entries.end()) return std::nullopt;
  if (steady_now() - it->second.stored >= kCacheAgeLimit) return std::nullopt;
  return it->second.reply;
}

// insert_or_assign renews both time and reply; a plain insert would keep the expired entry and
// every later lookup would miss.
void cache_store(const std::string& key, const Json& reply) {
  SearchCache& c = cache();
  const SteadyTime now = steady_now();
  std::lock_guard hold(c.lock);
  c.entries.insert_or_assign(key, CacheEntry{now, reply});
}

// Read from the settings on each search, so a changed id counts from the next one. Blank text
// becomes empty, which means no Jamendo query.
std::string jamendo_client_id() {
  const Settings settings = settings_load();
  return std::string(unicode::trim(setting_get(settings, "musica", "jamendo_client_id")));
}

// Lower ranks come first in rank_tracks; a missing or unknown "tipo" goes last.
int licence_rank(const Json& track) {
  const std::string tipo = json_text_or(track, "tipo");
  if (tipo == "libre") return 0;
  if (tipo == "credito") return 1;
  if (tipo == "otra") return 2;
  if (tipo == "nc") return 3;
  return 4;
}

// Only a known duration can rule a track out: one without a numeric "dur" stays, and so does one
// of exactly 30 seconds.
bool too_short(const Json& track) {
  const auto it = track.find("dur");
  return it != track.end() && it->is_number() && it->get<double>() < kShortestTrack;
}

// Appends the tracks of one answer and its notice; answers how many tracks.
std::size_t take_answer(const ProviderAnswer& answer, std::vector<Json>& tracks,
                        std::vector<std::string>& notices) {
  if (!answer.result) {
    // music_search_timed looks for the words "no respondió" in the notices to set "sin_conexion",
    // so rewording this text changes that flag.
    notices.push_back(answer.source + " no respondió (" + answer.result.error() + ")");
    return 0;
  }
  const Json& value = *answer.result;
  const bool jamendo = answer.source == kJamendo;
  if (jamendo && value.is_object()) {
    const auto headers = value.find("headers");
    if (headers != value.end() && headers->is_object()) {
      const auto status = headers->find("status");
      // Jamendo can report a refusal inside a well-formed JSON reply, so its status is checked
      // before the results are read.
      if (status != headers->end() && *status == "failed") {
        const auto message = headers->find("error_message");
        notices.push_back("Jamendo: " + (message != headers->end() && message->is_string()
                                             ? message->get<std::string>()
                                             : std::string("revisa tu clave (Ajustes → Música gratis)")));
        return 0;
      }
    }
  }
  if (!value.is_object()) return 0;
  const auto results = value.find("results");
  if (results == value.end() || !results->is_array()) return 0;
  std::size_t added = 0;
  // The track readers move `at` forward themselves; the loop has no step of its own and ends when
  // one returns nothing.
  auto at = results->cbegin();
  const auto end = results->cend();
  for (;;) {
    std::optional<Json> track = jamendo ? jamendo_track(at, end) : openverse_track(at, end);
    if (!track) break;
    tracks.push_back(std::move(*track));
    ++added;
  }
  return added;
}

bool start_query(std::string source, std::string url, const std::shared_ptr<AnswerQueue>& queue) {
  // The sender only moves; the thread's work must be copyable. A thread that
  // does not start drops it, which closes its end of the channel.
  auto sender = std::make_shared<AnswerSender>(queue);
  // Built before the captures below move `source` away.
  const std::string name = "musica-" + source;
  return os::start_background(name, [source = std::move(source), url = std::move(url), sender] {
    music_provider_fetch(source, url, std::move(*sender));
  });
}

}  // namespace

// The same words in other case or with outer blanks share an entry: " Rock " with `ia` true and no
// id gives "true|rock". The flag is part of the key because it also changes the plan and the
// notices.
std::string music_search_cache_key(std::string_view texto, bool ia, std::string_view client_id) {
  std::string key = std::string(ia ? "true" : "false") + "|" +
                    unicode::to_lower(unicode::trim(texto));
  if (!client_id.empty()) {
    // A digest, not the id itself: fixing the id takes effect at once.
    const upd::Sha256Digest digest = upd::sha256(client_id);
    static constexpr char kHex[] = "0123456789abcdef";
    key += '|';
    // Eight digest bytes become 16 hex digits, high half first: 0xA7 is written as "a7".
    for (std::size_t i = 0; i < 8; ++i) {
      key += kHex[digest[i] >> 4];
      key += kHex[digest[i] & 0x0F];
    }
  }
  return key;
}

// True the first time a title and artist are met, and the call itself records them, so ask once
// per track. Case is ignored: "Sol" by "Ana" and "SOL" by "ana" are one track, whichever source
// each came from.
bool track_dedup_filter(std::set<std::string>& seen, const Json& track) {
  const std::string key = unicode::to_lower(json_text_or(track, "titulo")) + "|" +
                          unicode::to_lower(json_text_or(track, "artista"));
  return seen.insert(key).second;
}

// Sorts by licence rank, then by each track's position within its own source. With equal ranks, A1
// A2 A3 B1 B2 get turns 1 2 3 1 2 and come out as A1 B1 A2 B2 A3. The limit is applied after
// sorting, so what is cut off is the lowest ranked.
std::vector<Json> rank_tracks(std::vector<Json> tracks) {
  struct Ranked {
    int rank;
    std::size_t turn;
    Json track;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(tracks.size());
  std::map<std::string, std::size_t> seen_per_origin;
  for (Json& track : tracks) {
    // Turns are counted over all of a source's tracks, not per licence, so they may have gaps
    // within one rank.
    const std::size_t turn = ++seen_per_origin[json_text_or(track, "origen")];
    // Braced initialisers run left to right, so the rank is read before the track is moved from.
    ranked.push_back(Ranked{licence_rank(track), turn, std::move(track)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.turn < b.turn;
  });
  std::vector<Json> out;
  for (Ranked& r : ranked) {
    if (out.size() == kSearchResultLimit) break;
    out.push_back(std::move(r.track));
  }
  return out;
}

void music_search_cache_clear_for_tests() {
  SearchCache& c = cache();
  std::lock_guard hold(c.lock);
  c.entries.clear();
}

Json music_search(std::string_view texto, bool ia) {
  return music_search_timed(texto, ia, SearchTimes{});
}

// Answers from the cache when it can; otherwise plans, starts one thread per source, collects
// answers until all are in or the deadline passes, then filters, ranks and builds the reply.
// Source failures become notices, and "ok" stays true.
Json music_search_timed(std::string_view texto, bool ia, const SearchTimes& times) {
  const std::string pedido(unicode::trim(texto));
  const std::string client_id = jamendo_client_id();
  const std::string key = music_search_cache_key(pedido, ia, client_id);
  if (std::optional<Json> cached = cache_lookup(key)) return std::move(*cached);

  // Only the plan uses the default text; the cache key and the reply's "pedido" keep the empty
  // request.
  const std::string planning = pedido.empty() ? std::string(kDefaultPlanningText) : pedido;
  const Json plan = music_search_plan(planning, ia);
  std::vector<std::string> notices;
  std::vector<std::pair<std::string, std::string>> queries = {
      {std::string(kOpenverse), openverse_url(plan)}};
  if (!client_id.empty()) {
    queries.emplace_back(std::string(kJamendo), jamendo_url(plan, client_id));
  } else if (!ia) {
    // Without an id only Openverse is asked; the hint about the key is left out when `ia` is set.
    notices.emplace_back(kJamendoKeyNotice);
  }

  const std::shared_ptr<AnswerQueue> queue = answer_queue_make();
  std::vector<std::string> started;
  for (auto& [source, url] : queries) {
    // The url is moved but the source is copied, because its name is still needed for `started` or
    // the notice.
    if (start_query(source, std::move(url), queue)) {
      started.push_back(source);
    } else {
      notices.push_back(source + " no respondió (no se pudo iniciar la consulta)");
    }
  }

  std::vector<Json> merged;
  std::set<std::string> answered;
  // One deadline covers all the sources together rather than each wait.
  auto deadline = std::chrono::steady_clock::now() + times.overall;
  while (answered.size() < started.size()) {
    std::optional<ProviderAnswer> answer = answer_wait(*queue, deadline);
    if (!answer) break;
    answered.insert(answer->source);
    if (take_answer(*answer, merged, notices) > 0) {
      // The first tracks shorten the wait for the rest, and min() keeps it from growing. With 10 s
      // overall and 3 s after tracks, tracks at 2 s move the end to 5 s, while tracks at 9 s leave
      // it at 10 s. An answer without tracks changes nothing.
      deadline = std::min(deadline, std::chrono::steady_clock::now() + times.after_tracks);
    }
  }
  answer_queue_close(*queue);

  std::string late;
  for (const std::string& source : started) {
    if (answered.contains(source)) continue;
    if (!late.empty()) late += " y ";
    late += source;
  }
  const bool complete = late.empty();
  if (!complete) {
    notices.push_back(late +
                      " tardó demasiado: te muestro lo que llegó (busca otra vez en un momento).");
  }

  std::set<std::string> seen;
  std::vector<Json> kept;
  for (Json& track : merged) {
    // Of equal tracks the first to arrive is kept, since `merged` holds the answers in order of
    // arrival.
    if (track_dedup_filter(seen, track) && !too_short(track)) kept.push_back(std::move(track));
  }
  std::vector<Json> results = rank_tracks(std::move(kept));

  // Nothing came back and a service did not answer: the page says that the
  // search had no connection rather than that nothing matched.
  bool unreached = false;
  if (results.empty()) {
    // This matches the wording of the notices built above, so those phrases must change together
    // with it.
    unreached = std::any_of(notices.begin(), notices.end(), [](const std::string& n) {
      return n.find("no respondió") != std::string::npos || n.find("tardó") != std::string::npos;
    });
    // Placed first, ahead of notices such as the hint about the key.
    if (!unreached) notices.insert(notices.begin(), std::string(kNothingFound));
  }

  Json reply = Json::object();
  reply["ok"] = true;
  reply["pedido"] = pedido;
  reply["busqueda"] = plan_query_text(plan);
  const auto genero = plan.find("genero");
  reply["genero"] = genero != plan.end() ? *genero : Json();
  reply["resultados"] = std::move(results);
  reply["avisos"] = notices;
  reply["jamendo"] = !client_id.empty();
  reply["sin_conexion"] = unreached;
  // A reply that lacks a late source is not kept, so repeating the search, as its notice suggests,
  // asks the services again.
  if (complete) cache_store(key, reply);
  return reply;
}

}  // namespace tlv::music
