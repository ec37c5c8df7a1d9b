#pragma once
// The AI services: the user's Gemini and Cloudflare Workers AI connections in
// the user's order with fallback, text questions answered as JSON, the AI
// analysis of one clip with its cache, and the batch analysis job.
//
// Keys ride in request headers only; request addresses and headers are never
// logged, and every text from the user or a peer is made one line before it
// reaches the log.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/settings.h"
#include "clips/clips.h"
#include "common/json.h"
#include "common/result.h"
#include "jobs/jobs.h"

namespace tlv::ai {

// ---- connections -------------------------------------------------------------

struct GeminiConnection {
  std::string key;    // trimmed
  std::string model;  // trimmed; empty = the built-in list
};
struct CloudflareConnection {
  std::string account;  // trimmed
  std::string token;    // trimmed
  std::string model;    // trimmed, never empty
};
using AiProvider = std::variant<GeminiConnection, CloudflareConnection>;

// "Gemini" or "Cloudflare".
std::string_view provider_name(const AiProvider& provider);

inline constexpr std::string_view kNoConnection =
    "No hay ninguna IA lista: en Ajustes → IA activa Gemini o Cloudflare y pon su clave.";
inline constexpr std::string_view kErrorSeparator = " · ";
inline constexpr std::string_view kCloudflareDefaultModel =
    "@cf/meta/llama-4-scout-17b-16e-instruct";

// True for "", "1", "si", "sí", "yes", "true" after trimming and Unicode
// lower-casing.
bool setting_truthy(std::string_view value);
// The configured connections in the order of use (settings read afresh).
std::vector<AiProvider> ai_providers();
std::vector<AiProvider> ai_providers_from(const Settings& settings);

// One JSON value out of a model's free text (code fences, prose around one
// object); absent when there is none.
std::optional<Json> ai_json_from_text(std::string_view text);

// Per-thread: true while another connection follows the one being called.
bool ai_fallback_follows();
void set_ai_fallback_follows(bool value);

// Names that go into request paths (model names, the service's file names,
// account ids): only [A-Za-z0-9._@/-], never empty.
bool path_name_safe(std::string_view name);
// A key or token without control characters (it goes into a header line).
bool header_value_safe(std::string_view value);

// Adds "_modelo", "_fecha" and "_uso" (a null answer becomes an object).
// Absent when the answer is not an object.
std::optional<Json> ai_reply_stamp(Json answer, std::string_view model, Json usage);

// ---- Gemini ----------------------------------------------------------------

inline constexpr std::string_view kGeminiRoot = "https://generativelanguage.googleapis.com";

inline constexpr std::string_view kGeminiFormat = "Gemini no respondió en el formato esperado";
inline constexpr std::string_view kGeminiBusy =
    "Gemini está saturado en este momento; intenta en unos minutos";
inline constexpr std::string_view kGeminiLimit =
    "se acabó el límite gratis de Gemini por ahora (espera un minuto o intenta mañana)";

struct GeminiFile {
  std::string name;  // "files/abc123"
  std::string uri;
};

// The built-in list, or the connection's model alone.
std::vector<std::string> gemini_model_list(std::string_view model);
Result<Json> gemini_generate(const std::string& job, const std::string& key,
                             const std::string& model, const Json& parts,
                             std::string_view step);
// Uploads with the resumable protocol and waits until the service has the
// file ready. A file the service took but could not make ready is removed
// again before the error is returned.
Result<GeminiFile> gemini_upload(const std::string& job, const std::filesystem::path& path,
                                 const std::string& key, std::string_view mime,
                                 std::string_view display_name);
void gemini_file_delete(const std::string& key, const std::string& name);
std::string gemini_error_text(std::uint32_t status, std::string_view body);
Result<std::vector<std::string>> gemini_models(const std::string& key);
std::optional<std::string> gemini_model_name(const Json& entry);

// ---- Cloudflare Workers AI -------------------------------------------------

inline constexpr std::string_view kCloudflareRoot = "https://api.cloudflare.com/client/v4";
inline constexpr std::string_view kCloudflareFormat =
    "Cloudflare no respondió en el formato esperado";

Result<Json> cloudflare_run(const CloudflareConnection& connection, const Json& content,
                            std::uint32_t token_limit);
std::string cloudflare_error_text(std::uint32_t status, std::string_view body);
Result<std::string> cloudflare_test(const std::string& account, const std::string& token);
std::vector<std::string> cloudflare_model_names(const Json& result);

// ---- asking ----------------------------------------------------------------

// Tries each connection in order until one answers; stage texts go to `job`,
// and after a failed connection a cancel request of `job` ends the walk with
// that connection's own text. The errors of several connections are joined.
using ProviderCall = std::function<Result<Json>(const AiProvider&)>;
Result<Json> ai_walk(const std::string& job, const std::vector<AiProvider>& providers,
                     const ProviderCall& call);
Result<Json> ai_ask_text(const std::string& prompt);

// ---- clip analysis ---------------------------------------------------------

Status clip_analysis_cached(const std::string& job, const clips::ClipRecord& clip);
Result<Json> clip_analysis_run(const std::string& job, const clips::ClipRecord& clip,
                               double duration);
std::string clip_analysis_prompt(const clips::ClipRecord& clip,
                                 const std::optional<std::string>& gamertag);
std::vector<Json> kill_marks_for_ai(const std::vector<clips::KillRecord>& kills);
// Where Cloudflare's frames are taken, ascending, at least 0.05 s apart.
std::vector<double> cloudflare_frame_times(const std::vector<clips::KillRecord>& kills,
                                           double duration);
// The frames per second Gemini watches: the setting limited to
// kGeminiFpsLow..kGeminiFpsHigh, whole.
inline constexpr double kGeminiFpsLow = 1, kGeminiFpsHigh = 10;
std::uint32_t gemini_fps(double setting);
// One frame of the clip, `width` pixels wide, as a JPEG data URL; fails when
// the grab failed, timed out, was cancelled or gave too small a picture.
Result<std::string> frame_grab_data_url(const std::filesystem::path& clip, double seconds,
                                        int width, const std::function<bool()>& cancel);
std::string base64_encode(std::string_view bytes);
// Removes the clip's cached analysis; fails, saying why, when there is none
// or it cannot be removed.
[[nodiscard]] Status ai_cache_delete(const std::string& id);

// The "ia" job's work and the "director-ia" job's work.
jobs::JobOutcome clip_analysis_job(const std::string& job, const clips::ClipRecord& clip);
jobs::JobOutcome clip_analysis_batch(const std::vector<std::string>& ids, const std::string& job);

}  // namespace tlv::ai
