#pragma once
// What the routes need of the other subsystems, in one place. Each group is
// implemented in its own small file (plug_<group>.cpp); a subsystem that is
// not built yet answers there with its absence: nothing found, nothing
// stored, or "Esta función aún no está disponible". A subsystem plugs in by
// editing its own plug file only.
#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace tlv::http::plug {

inline constexpr const char* kNotYet = "Esta función aún no está disponible";
// {"ok":false,"msg":"Esta función aún no está disponible"}
Json not_yet_reply();

// --- Clip catalogue and edits (plug_clips.cpp) ---
// The members of a clip that the routes read; `record` carries the
// catalogue's own record to its handlers and job threads.
struct Clip {
  std::string id;                   // "day/category/file.mp4"
  std::filesystem::path video;      // the clip's video file
  std::string fecha;                // date text, for montage order
  std::string hora;                 // time text, for montage order
  std::vector<double> kill_seconds; // "segundo" of each kill, in time order
  std::any record;
};
struct MicSource {
  std::optional<std::filesystem::path> archivo;  // a separate microphone file
  std::optional<std::uint32_t> pista;            // the stream inside the video
};
// The slow-motion settings of [video].
struct SlowMotion {
  double velocidad = 0.35;
  double antes = 3.0;
  double despues = 2.5;
};
std::optional<Clip> clip_by_id(const std::string& id);
bool clip_id_valid(const std::string& id);
std::vector<std::string> day_list(const std::filesystem::path& root);
std::vector<Clip> clip_list(const std::filesystem::path& root, const std::optional<std::string>& day);
void clip_prescan_start();
// One clip list entry as compact JSON text, with its score.
struct ListedClip {
  std::shared_ptr<const std::string> text;
  std::int64_t puntuacion = 0;
};
// The list entries of one day's or all clips, newest first; kept in memory
// while the files they come from are unchanged.
std::vector<ListedClip> clip_list_entries(const std::filesystem::path& root,
                                          const std::optional<std::string>& day,
                                          const SlowMotion& slow);
Json clip_summary_json(const Clip& clip, const SlowMotion& slow);
Json clip_detail_json(const Clip& clip, double duration, const SlowMotion& slow);
double clip_duration(const Clip& clip);
MicSource clip_mic_source(const Clip& clip);
std::string kill_streak_caption(const Clip& clip);
Status edit_save(const Clip& clip, const Json& body, double duration, const SlowMotion& slow);
void edit_delete(const std::string& id);

// --- Video rendering (plug_render.cpp) ---
std::optional<std::filesystem::path> ffmpeg_path();
std::optional<std::filesystem::path> rife_path();
bool nvenc_available();
SlowMotion slow_motion_defaults();
bool waveform_png(const std::filesystem::path& input, std::uint32_t stream, const std::string& colour,
                  const std::filesystem::path& output);
Json exported_list();

// --- AI services (plug_ai.cpp) ---
bool ai_cache_delete(const std::string& id);
Result<std::vector<std::string>> gemini_models(const std::string& key);
// Success or failure, each with a text for the user.
Result<std::string> cloudflare_test(const std::string& account, const std::string& token);
// "Gemini" / "Cloudflare" for each configured provider, in the order of use.
std::vector<std::string> ai_provider_kinds();

// --- Music library (plug_music.cpp) ---
std::optional<std::filesystem::path> music_file(const std::string& name);
Json song_add(const std::string& name, const std::string& bytes);
Json music_search(const std::string& text, bool ia);
Json song_download_import(const Json& track);
bool song_genre_save(const std::string& file, const std::string& genre);

// --- Montage director (plug_director.cpp) ---
// Absent while the director is not available.
std::optional<Json> director_plan_route(const Json& recipe);
Result<Json> director_understand(const std::string& request);

// --- Publishing (plug_publish.cpp) ---
std::string oauth_callback(const std::string& network, const std::optional<std::string>& code,
                           const std::optional<std::string>& state,
                           const std::optional<std::string>& error);
Json redes_json_load();
std::map<std::string, std::string> network_errors();
Json network_status(const Json& accounts, const std::map<std::string, std::string>& errors,
                    const std::string& network);
Json network_connect(const std::string& network);
Json network_disconnect(const std::string& network);
std::map<std::string, std::vector<Json>> published_log_index();
// The request of one publication, as the action builds it.
struct PublishRequest {
  std::string red;
  std::filesystem::path archivo;
  std::string titulo;
  std::string descripcion;
  std::string privacidad;
  std::optional<std::filesystem::path> portada;
};

// --- Self-update (plug_update.cpp) ---
// Creates the process-wide update state with its quit hook.
void update_state_init(std::function<void()> quit);
// The last check in seconds since 1970; absent while there is no state.
std::optional<double> update_last_check();
void update_check();
// Absent while the update state does not exist.
std::optional<Json> update_status();
std::optional<Json> update_action(const Json& body);

// --- Job table and launchers (plug_jobs.cpp) ---
Json job_list_json();
bool job_cancel(const std::string& key);
bool job_is_running(const std::string& key);
Json job_launch_export(const std::string& key, const std::string& title, const std::string& clip,
                       Clip data, const std::string& format);
Json job_launch_montage(const std::string& key, const std::string& title, std::vector<Clip> data,
                        const std::string& format);
Json job_launch_ai(const std::string& key, const std::string& title, const std::string& clip,
                   Clip data);
Json job_launch_director(const std::string& key, const std::string& title, Json recipe);
Json job_launch_director_ai(const std::string& key, const std::string& title,
                            std::vector<std::string> ids);
Json job_launch_publish(const std::string& key, const std::string& title, PublishRequest request);
Json job_launch_rife(const std::string& key, const std::string& title);
Json job_launch_ffmpeg(const std::string& key, const std::string& title);
Json job_launch_director_music(const std::string& key, const std::string& title);

// --- Settings view, output files, music listing, open action, manual
//     (plug_pages.cpp) ---
// Absent while the handler is not available.
std::optional<Json> settings_json();
Json settings_save(const Json& body);
std::optional<std::filesystem::path> path_in_output(const std::string& text);
std::optional<Json> publish_texts(const std::filesystem::path& video, const std::string& red);
Json clip_archive(const std::string& id, bool on);
std::optional<Json> music_listing();  // {"canciones":..., "descargas":...}
Json music_from_downloads(const std::string& name);
std::string audio_mime(const std::filesystem::path& path);
Json open_action(const Json& body);
std::optional<Json> manual_json(const std::string& lang);
std::optional<std::string> manual_print_page(const std::string& lang);

// --- App window (plug_desktop.cpp) ---
void app_window_open_async();

}  // namespace tlv::http::plug
