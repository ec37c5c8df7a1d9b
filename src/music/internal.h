#pragma once
// The module's own pieces, shared by its files and reached by its tests;
// other modules use music.h.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "jobs/jobs.h"
#include "music/music.h"
#include "os/folder_list.h"

namespace tlv::music {

// A folder's entries, read one at a time.
struct Listing {
  std::vector<os::FolderEntry> entries;
  std::size_t next = 0;
  bool done() const { return next >= entries.size(); }
  const os::FolderEntry& entry() const { return entries[next]; }
};

// The listing of `folder`; an empty one when it cannot be listed.
Listing listing_of(const std::filesystem::path& folder);
// Moves a folder listing one entry on.
void listing_advance(Listing& listing);

// The lower-cased extension of a file name when it is one of the audio types
// (mp3, m4a, aac, wav, ogg, wma, opus, flac); absent otherwise.
std::optional<std::string> audio_extension(std::string_view file_name);

// A file's last-write time in 100-nanosecond units of the file clock.
using FileTicks = std::int64_t;
FileTicks file_ticks(std::filesystem::file_time_type time);

// One step over a listing of the Downloads folder: the next recent audio
// file that may become a song, as {"nombre", "mb"}; absent at the end.
std::optional<std::pair<FileTicks, Json>> download_entry_json(
    FileTicks now, Listing& listing);

Json downloads_audio_json_in(const std::filesystem::path& folder);
Json music_from_folder(const std::filesystem::path& folder, std::string_view name);

// Duration of a media file by ffprobe; 0 on any failure.
double audio_duration(const std::filesystem::path& path);
// The same, telling apart a probe stopped at its time limit.
struct AudioLength {
  double seconds = 0;
  bool timed_out = false;
};
AudioLength audio_length(const std::filesystem::path& path);

// The 32-bit sample hash that names a song's file, and the file name itself.
std::uint32_t song_content_hash(std::string_view bytes);
std::string song_file_name(std::string_view name, std::string_view bytes);

// ---- found tracks ------------------------------------------------------------
// A search result as the page shows it and posts it back for import: a JSON
// object with "id", "fuente", "origen", "titulo", "artista", "dur", "audio",
// "escuchar", "pagina", "ext", "licencia", "licencia_url", "tipo",
// "tipo_texto", "credito" and "etiquetas", in this order.

struct LicenceClass {
  std::string tipo;   // "libre", "nd", "nc", "credito" or "otra"
  std::string label;  // what the page shows
};
// The class of a licence code ("by-nc-sa") or address.
LicenceClass licence_class(std::string_view text);
// "CC BY-NC-SA 4.0", "CC0", "Dominio público".
std::string licence_display_name(std::string_view code, std::optional<std::string_view> version);
// The display name of a Jamendo licence address; "Licencia Jamendo" without code.
std::string jamendo_licence_name(std::string_view address);
// "http://x" becomes "https://x"; every other text stays.
std::string https_url(std::string_view text);
std::string music_credit_line(std::string_view titulo, std::string_view artista,
                              std::string_view licencia, std::string_view tipo,
                              std::string_view pagina);
// One step over a provider's "results": the next usable item as a found
// track; items without a download are skipped; absent at the end.
std::optional<Json> openverse_track(Json::const_iterator& at, Json::const_iterator end);
std::optional<Json> jamendo_track(Json::const_iterator& at, Json::const_iterator end);

// ---- search planning ---------------------------------------------------------
// A plan is a JSON object: "q" (English query text), "tags" (Jamendo genre
// tags), "velocidad" (Jamendo speed words), "instrumental", "genero". Made
// locally from a table of Spanish phrases, or by the AI; any member of an AI
// plan may be missing or of another type, which the readers handle.

struct LocalQuery {
  std::string text;
  std::vector<std::string> genre_tags;
  bool instrumental = false;
};
LocalQuery music_query_local(std::string_view text);
Json music_local_plan(std::string_view planning_text);
std::string music_plan_prompt(std::string_view planning_text);
// The local plan, or with `ia` and a configured AI the AI's plan when it has a
// usable query text.
Json music_search_plan(std::string_view planning_text, bool ia);
std::string plan_query_text(const Json& plan);
std::vector<std::string> plan_jamendo_tags(const Json& plan);
std::vector<std::string> plan_speed_words(const Json& plan);
bool plan_instrumental(const Json& plan);

// ---- provider queries --------------------------------------------------------

inline constexpr std::string_view kOpenverseBase = "https://api.openverse.org/v1/audio/";
inline constexpr std::string_view kJamendoBase = "https://api.jamendo.com/v3.0/tracks/";
inline constexpr std::string_view kOpenverse = "Openverse";
inline constexpr std::string_view kJamendo = "Jamendo";

// Form encoding of a query value: letters, digits and "-._~" stay, the blank
// becomes "+", every other byte "%XX".
std::string query_form_encode(std::string_view text);
std::string query_form_encode_char(unsigned char byte);
std::string openverse_url(const Json& plan);
// `client_id` is the trimmed, non-empty setting.
std::string jamendo_url(const Json& plan, std::string_view client_id);

// One provider's answer: its parsed JSON, or an error text for the user.
struct ProviderAnswer {
  std::string source;
  Result<Json> result;
};
struct AnswerQueue;
// A sending end of a search's answer channel. The channel reports itself
// closed once every sender is gone; a send after the search stopped
// listening is dropped.
struct AnswerSender {
  explicit AnswerSender(std::shared_ptr<AnswerQueue> queue);
  AnswerSender(AnswerSender&& other) noexcept;
  AnswerSender(const AnswerSender&) = delete;
  AnswerSender& operator=(const AnswerSender&) = delete;
  AnswerSender& operator=(AnswerSender&&) = delete;
  ~AnswerSender();
  void send(ProviderAnswer answer);
  std::shared_ptr<AnswerQueue> queue;
};
std::shared_ptr<AnswerQueue> answer_queue_make();
// The next answer before the deadline; absent at the deadline or once the
// channel is closed and empty.
std::optional<ProviderAnswer> answer_wait(AnswerQueue& queue,
                                          std::chrono::steady_clock::time_point deadline);
// Stops listening: later sends are dropped.
void answer_queue_close(AnswerQueue& queue);

// The body of one query thread: sends exactly one answer.
void music_provider_fetch(std::string source, std::string url, AnswerSender sender);

// ---- the search --------------------------------------------------------------

struct SearchTimes {
  std::chrono::milliseconds overall{15'000};      // after the queries started
  std::chrono::milliseconds after_tracks{3'000};  // after an answer that brought tracks
};
inline constexpr std::string_view kDefaultPlanningText =
    "música épica intensa para video de videojuegos";
inline constexpr std::size_t kSearchResultLimit = 16;

Json music_search_timed(std::string_view texto, bool ia, const SearchTimes& times);
// "{ia}|{text trimmed and lower-cased}", followed by "|" and a digest of the
// Jamendo client id when one is set.
std::string music_search_cache_key(std::string_view texto, bool ia, std::string_view client_id);
// True (and remembered) the first time a title and artist are seen.
bool track_dedup_filter(std::set<std::string>& seen, const Json& track);
// Licence class first, then the turn of each source, stable; at most 16.
std::vector<Json> rank_tracks(std::vector<Json> tracks);
void music_search_cache_clear_for_tests();

// ---- the listening job ("director-musica") -----------------------------------

std::string listen_rules();
std::string listen_prompt_gemini();
std::string listen_prompt_cloudflare(std::string_view nombre, std::string_view file_tags);
struct ListenAnswer {
  std::string genero;
  std::vector<std::string> etiquetas;
  std::int64_t energia = 0;
};
ListenAnswer listen_answer_read(const Json& answer);

}  // namespace tlv::music
