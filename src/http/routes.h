#pragma once
// The GET routes and POST actions behind the request frame, and the pure
// pieces of them that are worth testing on their own.
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clips/clips.h"
#include "common/json.h"
#include "common/result.h"
#include "http/http.h"

namespace tlv::http {

void route_get(Request& request, const std::string& path, const std::string& url,
               const WebContext& context);
void route_post(Request& request, const std::string& path, const Json& body,
                const WebContext& context);

// The body of an action as the actions see it: an empty (or blank) body is
// an empty object; a body that was cut (`whole` false, or over the limit),
// is not UTF-8, is nested too deep or is not JSON is refused with one of the
// texts below, and no action runs.
Result<Json> action_body(std::string_view text, bool whole);
inline constexpr std::string_view kBodyTooLarge =
    "Los datos enviados no llegaron enteros (pasan de 1 MB o se cortaron): no se hizo ningún "
    "cambio";
inline constexpr std::string_view kBodyNotText =
    "Los datos enviados no son texto UTF-8 válido: no se hizo ningún cambio";
inline constexpr std::string_view kBodyTooDeep =
    "Los datos enviados tienen demasiados niveles anidados: no se hizo ningún cambio";
inline constexpr std::string_view kBodyNotJson =
    "Los datos enviados no son un JSON válido: no se hizo ningún cambio";

// The GET requests by which a network's sign-in page sends the browser back:
// "/" with a "state" query value (YouTube) and "/oauth/tiktok".
bool is_oauth_return(const std::string& path, const std::string& url);

// The application status of GET "/api/estado".
Json status_json();
// The update status; null before start-up made the update state.
Json update_status_or_null();
// A path sent by the page, as a path, when it names something inside the
// output folder.
std::optional<std::filesystem::path> output_file(const std::string& text);

// --- Job keys and titles of the actions ---
// The job table tells jobs apart by what they make (jobs::JobWhat); a key
// only names one. A montage's and a director's key end in the digest of
// what they make, so the same work keeps one key.
// "horizontal" only for exactly that text, else "vertical".
std::string render_format(const Json& body);
std::string export_job_key(const std::string& format, const std::string& clip_id);
std::string export_job_title(const std::string& format, const std::string& caption);
std::string montage_job_key(const std::string& format, const std::string& digest);
std::string montage_job_title(std::size_t clips, const std::string& format);
std::string ai_job_key(const std::string& clip_id);
std::string ai_job_title(const std::string& caption);
// The recipe's "titulo" when it is a non-empty text, else the default.
std::string recipe_title(const Json& recipe);
std::string director_job_key(const std::string& digest);
std::string director_job_title(const std::string& recipe_title);
inline constexpr const char* kDirectorAiKey = "director:ia";
std::string director_ai_job_title(std::size_t clips);
std::string publish_job_key(const std::string& red, const std::string& video_text);
std::string publish_job_title(const std::string& red, const std::string& file_name);
inline constexpr const char* kRifeKey = "rife";
inline constexpr const char* kRifeTitle = "Descargar RIFE (cámara lenta con IA)";
inline constexpr const char* kFfmpegKey = "ffmpeg";
inline constexpr const char* kFfmpegTitle = "Descargar ffmpeg";

// --- Thumbnails and waveforms ---
// file_slug of the id without its trailing ".mp4" endings.
std::string clip_file_key(const std::string& id);
// Ten times the seconds, rounded half to even, without decimals.
std::string thumb_time_key(double seconds);
// The "t" query value as a finite number; absent otherwise.
std::optional<double> thumb_time_param(const std::optional<std::string>& value);
// The microphone file's content type by its extension.
std::string mic_content_type(const std::string& extension);

// --- Clip list ---
// The day folder that the "dia" query value names; absent (every day) for
// no value, an empty one or "todos".
std::optional<std::string> clip_day_filter(const std::optional<std::string>& value);

// Sorts summaries by "puntuacion" (whole numbers first, highest first, ties
// in order) and numbers them with "rank".
void rank_summaries(std::vector<Json>& summaries);
// The clip list reply from the entries' texts, ranked as rank_summaries
// ranks: the bytes of the compact {"clips": [...], "raiz": raiz}.
std::string clip_list_reply(std::vector<clips::ListedEntry> entries, const std::string& raiz);

// Gives freed memory back to the system after a second without large replies.
void memory_give_back_when_quiet();

}  // namespace tlv::http
