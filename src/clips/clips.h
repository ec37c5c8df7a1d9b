#pragma once
// The clip catalogue: the recorder's day and category folders, its
// statistics file and sidecars, clip records with kills and downs, weapon
// categories, match context, medal labels, kill-notification flashes and the
// events of a clip's time line. The clip list and the statistics are kept in
// memory while the files they came from keep their stamps (listing.cpp);
// everything else is read afresh on every call.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "common/json.h"
#include "ffmpeg/options.h"

namespace tlv::clips {

// ---- folders, statistics, ids and listing --------------------------------

// "2026-12-04": 10 bytes, "-" at 4 and 7, ASCII digits elsewhere.
bool is_day_name(std::string_view name);
// Day/Category/file.mp4 as the page and the data folder's files name a clip.
bool clip_id_valid(std::string_view id);

struct ClipStats {
  std::unordered_map<std::string, Json> partidas;               // match lines by match id
  std::unordered_map<std::string, std::vector<Json>> por_clip;  // lines by clip id
};
ClipStats clip_stats_load(const std::filesystem::path& clips_root);
// The same from the file's text (one JSON object per line).
ClipStats clip_stats_parse(std::string_view text);

// Names of the entries of `folder` that are day names (files too).
std::vector<std::string> day_folder_names(const std::filesystem::path& folder);
// Only the day-named entries that are folders (after following links).
std::vector<std::string> day_folders(const std::filesystem::path& folder);
// Day names of the clips root, newest first.
std::vector<std::string> day_list(const std::filesystem::path& clips_root);

struct KillRecord {
  std::optional<std::int64_t> nivel;
  std::optional<std::int64_t> baja_en_partida;
  std::optional<std::int64_t> veces;
  std::vector<std::string> medallas;
  std::optional<std::string> enemigo;
  std::optional<std::string> lugar;
  std::optional<std::string> motivo;
  std::optional<std::string> arma;
  std::optional<std::string> categoria_arma;
  std::optional<std::string> distancia;
  std::string fuente;  // "mrv" or "ia"
  double segundo = 0;
};

struct DownEvent {
  std::optional<std::string> enemigo;
  double segundo = 0;
  bool confirmed = false;
};

struct ClipRecord {
  std::optional<double> duracion;
  std::optional<double> killcam;
  std::optional<double> fin_killcam;
  std::optional<double> derribo;
  std::string id;
  std::filesystem::path path;
  std::string fecha;
  std::string hora;
  std::string etiqueta;
  std::string carpeta;
  std::vector<KillRecord> kills;
  std::vector<DownEvent> downs;
  std::optional<std::string> asesino;
  Json audio;  // null when the sidecar has none
  std::optional<Json> resultado;
  std::optional<Json> partida;
  std::optional<Json> analisis;
  std::optional<Json> ia;
  std::uint64_t size = 0;
  bool archivado = false;
};

// The record of one clip; none when the id is not well formed (clip_id_valid),
// the name breaks the recorder's naming or the file is not a readable regular
// file.
std::optional<ClipRecord> clip_record_load(const std::filesystem::path& clips_root,
                                           std::string_view id, const ClipStats& stats);
// All clips (or one day's) newest first. Records come from memory while the
// clip's files and its statistics lines are unchanged.
std::vector<ClipRecord> clip_list(const std::filesystem::path& clips_root,
                                  const std::optional<std::string>& day);
// The same read wholly from the disk, without memory.
std::vector<ClipRecord> clip_list_fresh(const std::filesystem::path& clips_root,
                                        const std::optional<std::string>& day);
// The statistics of the clips root, parsed again only when the file changed.
std::shared_ptr<const ClipStats> clip_stats_current(const std::filesystem::path& clips_root);
std::optional<ClipRecord> clip_by_id(std::string_view id);
// The records of the ids of a JSON array, in order; other values give none.
std::vector<ClipRecord> clip_ids_to_records(const std::optional<Json>& ids);

// The sidecar and analysis file beside a clip video.
std::filesystem::path sidecar_path(const std::filesystem::path& clip_path);
std::filesystem::path analysis_path(const std::filesystem::path& clip_path);
// data/ia/<slug>.json: the clip's cached AI analysis.
std::filesystem::path ai_cache_path(std::string_view id);
bool enemy_name_is_placeholder(std::string_view name);
std::vector<Json> clip_stats_kills(const std::vector<Json>& lines);
std::vector<std::string> json_nonempty_strings(const Json* value);

// ---- lenient JSON reading --------------------------------------------------

// A text trimmed; absent when blank or not a text.
std::optional<std::string> json_trimmed(const Json* value);

// ---- weapon categories -----------------------------------------------------

bool is_weapon_category(std::string_view name);
std::optional<std::string> weapon_category_from_name(std::string_view name);
std::optional<std::string> kill_weapon_category(const Json& ai_kill);

// ---- match result and context line -----------------------------------------

bool clip_match_won(const ClipRecord& clip);
std::string clip_context_line(const ClipRecord& clip);

// ---- medals, labels and captions -------------------------------------------

std::string medal_label(std::string_view code);
int medal_weight(std::string_view code);
std::vector<std::string> kill_labels(const KillRecord& kill);
std::string kill_streak_caption(const std::vector<KillRecord>& kills);
bool kills_have_medal(const std::vector<KillRecord>& kills, std::string_view code);

// ---- kill-notification flashes ---------------------------------------------

inline constexpr int kFlashFrameWidth = 290;
inline constexpr int kFlashFrameHeight = 81;
inline constexpr std::size_t kFlashFrameBytes = 290 * 81 * 3;

// Lit pixels of one rgb24 frame of kFlashFrameBytes bytes.
int flash_lit_pixels(const unsigned char* frame);
// Scans frames as they arrive in chunks of any size; holds at most one
// partial frame.
struct FlashScanner {
  std::vector<double> times;
  std::int64_t frame = 0;
  bool in_flash = false;
  std::string partial;
};
void flash_scan_feed(FlashScanner& scanner, std::string_view bytes);
// The flash start times of a whole raw output (a trailing partial frame is ignored).
std::vector<double> flash_scan(std::string_view raw);

// The name of a clip's flash cache in data/marcas, the only one that its
// writer, the clip's detail and the list's memory use: the clip's id made
// file-name safe, cut with a digest when longer than the clip's own name
// (and 100 bytes).
std::string flash_cache_name(std::string_view id);
std::filesystem::path flash_cache_path(std::string_view id);
// Where builds before the cut kept a long-named clip's cache: its id made
// file-name safe, whole. The same as flash_cache_path for other clips.
std::filesystem::path flash_cache_uncut_path(std::string_view id);
std::vector<double> flashes_from_json(const Json& cache);
std::optional<std::vector<double>> kill_flashes_cached(const ClipRecord& clip);
// Cached flashes, else a new detection with ffmpeg (cached when it succeeds).
// `cancel` (may be empty) is asked about ten times a second while ffmpeg
// decodes; true stops the decode and gives none, with nothing cached.
std::optional<std::vector<double>> kill_flashes_detect(const ClipRecord& clip,
                                                       const std::function<bool()>& cancel);
// Starts one background pre-scan when ffmpeg is found and none runs.
void clip_prescan_start();
void clip_prescan();
// What one pre-scan decodes: the 400 newest clips with kills or downs and no
// valid cache.
std::vector<const ClipRecord*> prescan_candidates(const std::vector<ClipRecord>& clips);
bool flash_prescan_running();

// ---- downs and kill matching -----------------------------------------------

std::vector<DownEvent> clip_down_events(const ClipRecord& clip);
// The same with a given flash list (absent: no valid cache).
std::vector<DownEvent> down_events_with_flashes(const std::vector<DownEvent>& downs,
                                                const std::optional<std::vector<double>>& flashes);
std::optional<DownEvent> kill_down_event(const ClipRecord& clip, const KillRecord& kill);
std::optional<DownEvent> kill_down_event_in(const std::vector<DownEvent>& events,
                                            const KillRecord& kill);
bool kill_event_names_match(const KillRecord& kill, const DownEvent& event);
std::pair<double, double> kill_window(const ClipRecord& clip, const KillRecord& kill);

// ---- clip events -----------------------------------------------------------

struct ClipEvent {
  std::string tipo;
  std::string texto;
  double t = 0;
  bool importante = false;
};
std::vector<ClipEvent> clip_events(const ClipRecord& clip);
std::pair<double, double> event_window(std::string_view tipo, double t);

// ---- microphone ------------------------------------------------------------

// The render takes the track as the clip gives it.
using MicTrack = ffmpeg::MicTrack;
struct MicSource {
  std::string modo;  // "integrado", "separado", "no", "falta", "desconocido"
  std::optional<MicTrack> track;
};
MicSource clip_mic_source(const ClipRecord& clip);

// ---- duration -------------------------------------------------------------

// Recorded length, else the probed one, else 5 s after the last kill, else
// 15 s; never zero, negative or non-finite. A clip is probed once: the
// result (also a failed probe) is kept in the data folder while the file
// keeps its size and time.
double clip_duration(const ClipRecord& clip);
// Where the probed length of a clip without a recorded one is kept.
std::filesystem::path length_cache_path(std::string_view id);

// ---- slow-motion settings --------------------------------------------------

// The limits the settings below are held within.
inline constexpr double kSlowSpeedLow = 0.1, kSlowSpeedHigh = 0.9;
inline constexpr double kKeptSecondsLow = 0.5, kKeptSecondsHigh = 15.0;

struct SlowMotionSettings {
  double velocidad_lenta = 0.35;
  double segundos_antes = 3;
  double segundos_despues = 2.5;
};
SlowMotionSettings slow_motion_defaults();

// ---- score ------------------------------------------------------------------

struct ClipScore {
  int puntuacion = 0;               // 0 to 100
  std::vector<std::string> porque;  // one reason per rule that gave points
};
ClipScore clip_score(const ClipRecord& clip);
// The length the list assumes: the same as clip_duration, so the list, the
// clip's detail and its editor show one output length.
double clip_list_duration(const ClipRecord& clip);

// ---- the clip list from memory ---------------------------------------------

// One clip list entry as compact JSON text, with its score.
struct ListedEntry {
  std::shared_ptr<const std::string> text;
  std::int64_t puntuacion = 0;
};
// Makes one clip's list entry (the layer above, which knows the clip's edit,
// passes it); every call passes the same builder.
using EntryBuilder = std::function<Json(const ClipRecord&, const SlowMotionSettings&)>;
// The entries of clip_list's clips, in its order. An entry is built again
// only when one of its files changed: the clip, its sidecars, its
// statistics lines, its AI analysis, edit and flash cache, a microphone file
// beside it or the recorder's settings (and when `settings` differ).
std::vector<ListedEntry> clip_list_entries_with(const std::filesystem::path& clips_root,
                                                const std::optional<std::string>& day,
                                                const SlowMotionSettings& settings,
                                                const EntryBuilder& entry_of);
// False only while a listing runs on this thread and its scan of `path`'s
// folder saw no such name: the file need not be opened to learn it is missing.
bool file_may_exist(const std::filesystem::path& path);
// json_read_file, without opening a file that the listing knows is missing.
std::optional<Json> json_read_listed(const std::filesystem::path& path, std::size_t max_bytes);
// The recorder's [audio] "microfono" setting (read once per listing).
std::string recorder_mic_setting();

// ---- texts for each network ------------------------------------------------

// One network a video can be published on.
struct PublishDestination {
  std::string_view clave;    // member name in the texts object
  std::string_view nombre;   // shown to the user
  std::string_view formato;  // "vertical" or "horizontal"
  std::string_view subir;    // the network's upload page
};
// TikTok, YouTube Shorts, Twitch, Kick, YouTube (normal), in this order.
const std::array<PublishDestination, 5>& publish_destinations();

// What every network's texts are made of.
struct ClipTextParts {
  const ClipRecord* clip = nullptr;
  std::string title;        // the AI's title, else the kill caption
  std::string context;      // the match context line, possibly empty
  std::string description;  // the AI's description, else kill labels and context
  std::string credits;      // "\n🎵 <credit>" per song of the edit
};
ClipTextParts clip_text_parts(const ClipRecord& clip, const std::vector<std::string>& songs);
// {"titulo", "descripcion", "hashtags"} of one network, the title at most
// `limit` characters.
Json network_post_text(const ClipTextParts& parts, std::string_view key, std::size_t limit);
// {"tiktok", "shorts", "youtube", "twitch", "kick"} from the parts.
Json clip_texts_from_parts(const ClipTextParts& parts);
// The networks of one orientation, each its texts with "clave", "nombre" and
// "subir".
std::vector<Json> destinations_json(std::string_view orientation, const Json& texts);

// ---- JSON for the page -----------------------------------------------------

// A kill as the clip list shows it.
Json kill_json(const KillRecord& kill);
// The members of a clip list entry that the catalogue knows by itself.
Json clip_entry_json(const ClipRecord& clip);
// A number, or null when absent or not finite.
Json json_seconds(std::optional<double> value);
double round1(double value);

}  // namespace tlv::clips
